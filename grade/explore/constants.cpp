#include "explore/constants.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace dbgrade::explore {

namespace {

constexpr unsigned kOctal = 8;
constexpr unsigned kDecimal = 10;
constexpr unsigned kHex = 16;
constexpr unsigned kBinary = 2;
constexpr size_t kMostOctalDigits = 3;
constexpr size_t kShortUniversal = 4;
constexpr size_t kLongUniversal = 8;
constexpr unsigned long kMaxCodePoint = 0x10FFFF;
// A raw string's delimiter is at most 16 bytes long.
constexpr size_t kMaxDelimiter = 16;

std::optional<unsigned> digit_of(char ch, unsigned base) {
  unsigned d = 0;
  if (ch >= '0' && ch <= '9') {
    d = static_cast<unsigned>(ch - '0');
  } else if (ch >= 'a' && ch <= 'f') {
    d = static_cast<unsigned>(ch - 'a') + kDecimal;
  } else if (ch >= 'A' && ch <= 'F') {
    d = static_cast<unsigned>(ch - 'A') + kDecimal;
  } else {
    return std::nullopt;
  }
  if (d >= base) return std::nullopt;
  return d;
}

// Appends code point `cp` as UTF-8 (one that is none as '?').
void append_utf8(std::string& out, unsigned long cp) {
  constexpr unsigned long kOne = 0x80;
  constexpr unsigned long kTwo = 0x800;
  constexpr unsigned long kThree = 0x10000;
  constexpr unsigned kSix = 6;
  constexpr unsigned long kLow6 = 0x3F;
  const auto byte = [](unsigned long b) {
    return static_cast<char>(static_cast<unsigned char>(b));
  };
  if (cp > kMaxCodePoint) {
    out += '?';
  } else if (cp < kOne) {
    out += byte(cp);
  } else if (cp < kTwo) {
    out += byte(0xC0 | (cp >> kSix));
    out += byte(0x80 | (cp & kLow6));
  } else if (cp < kThree) {
    out += byte(0xE0 | (cp >> (2 * kSix)));
    out += byte(0x80 | ((cp >> kSix) & kLow6));
    out += byte(0x80 | (cp & kLow6));
  } else {
    out += byte(0xF0 | (cp >> (3 * kSix)));
    out += byte(0x80 | ((cp >> (2 * kSix)) & kLow6));
    out += byte(0x80 | ((cp >> kSix) & kLow6));
    out += byte(0x80 | (cp & kLow6));
  }
}

// The byte of a one-letter escape (\n, \t, ...), or nothing.
std::optional<char> simple_escape(char e) {
  constexpr std::string_view kLetters = "ntrvfab";
  constexpr std::string_view kBytes = "\n\t\r\v\f\a\b";
  const size_t at = kLetters.find(e);
  if (at == std::string_view::npos) return std::nullopt;
  return kBytes[at];
}

// The value of up to `most` digits of `base` from body[i], i moved past
// them.
unsigned long digits_at(std::string_view body, size_t& i, unsigned base, size_t most) {
  unsigned long v = 0;
  for (size_t n = 0; n < most && i < body.size() && digit_of(body[i], base); ++n, ++i) {
    // Bounded: only the low bits of a long run of hexadecimal digits count.
    v = ((v * base) + *digit_of(body[i], base)) & 0xFFFFFFFFUL;
  }
  return v;
}

// The bytes of the escape whose letter is e, its digits from body[i] on
// (i moved past them), appended to `out`.
void append_escape(std::string& out, char e, std::string_view body, size_t& i) {
  const auto byte = [](unsigned long v) {
    return static_cast<char>(static_cast<unsigned char>(v));
  };
  if (const std::optional<char> simple = simple_escape(e)) {
    out += *simple;
  } else if (e == 'x') {
    out += byte(digits_at(body, i, kHex, body.size()));
  } else if (e == 'u' || e == 'U') {
    append_utf8(out, digits_at(body, i, kHex, e == 'u' ? kShortUniversal : kLongUniversal));
  } else if (digit_of(e, kOctal)) {
    --i;  // the letter is the first digit
    out += byte(digits_at(body, i, kOctal, kMostOctalDigits));
  } else {
    out += e;  // \\ \' \" \? and any other byte as itself
  }
}

// The bytes between the quotes of a literal that is not raw, its escapes
// read; stops at `quote` or the end. At most kMaxConstantBytes + 1 bytes
// are kept, which is enough to tell that it is too long.
std::string unescape(std::string_view body, char quote) {
  std::string out;
  for (size_t i = 0; i < body.size() && body[i] != quote && out.size() <= kMaxConstantBytes;) {
    const char ch = body[i++];
    if (ch != '\\' || i >= body.size()) {
      out += ch;
      continue;
    }
    const char e = body[i++];
    append_escape(out, e, body, i);
  }
  return out;
}

// The bytes of a string or character literal, or nothing if `spelling` is
// none.
std::optional<std::string> text_of(std::string_view spelling) {
  size_t i = 0;
  if (spelling.substr(0, 2) == "u8") {
    i = 2;
  } else if (!spelling.empty() &&
             (spelling[0] == 'u' || spelling[0] == 'U' || spelling[0] == 'L')) {
    i = 1;
  }
  const bool raw = i < spelling.size() && spelling[i] == 'R';
  if (raw) ++i;
  if (i >= spelling.size()) return std::nullopt;
  const char quote = spelling[i];
  if (quote != '"' && quote != '\'') return std::nullopt;
  if (raw && quote == '"') {
    const size_t open = spelling.find('(', i + 1);
    if (open == std::string_view::npos || open - i - 1 > kMaxDelimiter) return std::nullopt;
    const std::string close = ")" + std::string(spelling.substr(i + 1, open - i - 1)) + "\"";
    const size_t end = spelling.rfind(close);
    if (end == std::string_view::npos || end <= open) return std::nullopt;
    return std::string(spelling.substr(open + 1, std::min(end - open - 1, kMaxConstantBytes + 1)));
  }
  if (raw) return std::nullopt;
  return unescape(spelling.substr(i + 1), quote);
}

// The value of an integer literal, or nothing (a floating one, or one past
// kMaxConstantNumber).
std::optional<uint64_t> number_of(std::string_view spelling) {
  std::string digits;
  for (const char ch : spelling) {
    if (ch != '\'') digits += ch;
  }
  unsigned base = kDecimal;
  size_t i = 0;
  if (digits.size() > 1 && digits[0] == '0') {
    if (digits[1] == 'x' || digits[1] == 'X') {
      base = kHex;
      i = 2;
    } else if (digits[1] == 'b' || digits[1] == 'B') {
      base = kBinary;
      i = 2;
    } else {
      base = kOctal;
      i = 1;
    }
  }
  uint64_t v = 0;
  size_t read = 0;
  for (; i < digits.size(); ++i, ++read) {
    const std::optional<unsigned> d = digit_of(digits[i], base);
    if (!d) break;
    v = v * base + *d;
    if (v > kMaxConstantNumber) return std::nullopt;
  }
  if (read == 0 && base != kOctal) return std::nullopt;
  // What follows must be an integer's suffix: u, l, ll, z in any mix.
  for (; i < digits.size(); ++i) {
    const char ch = digits[i];
    if (ch != 'u' && ch != 'U' && ch != 'l' && ch != 'L' && ch != 'z' && ch != 'Z') {
      return std::nullopt;
    }
  }
  return v;
}

}  // namespace

Constants constants_from_literals(const std::vector<std::string_view>& literals) {
  Constants out;
  std::set<std::string> strings;
  std::set<uint64_t> numbers;
  std::set<uint64_t> mains;  // the numbers of literals, not neighbours
  const auto add_number = [&](uint64_t n) {
    if (numbers.insert(n).second) out.numbers.push_back(n);
  };
  for (const std::string_view spelling : literals) {
    if (spelling.empty()) continue;
    const char first = spelling[0];
    if (first >= '0' && first <= '9') {
      if (mains.size() >= kMaxConstantNumbers) continue;
      const std::optional<uint64_t> n = number_of(spelling);
      if (!n || !mains.insert(*n).second) continue;
      add_number(*n);
      if (*n > 0) add_number(*n - 1);
      add_number(*n + 1);
      continue;
    }
    if (out.strings.size() >= kMaxConstantStrings) continue;
    const std::optional<std::string> s = text_of(spelling);
    if (!s || s->empty() || s->size() > kMaxConstantBytes) continue;
    if (strings.insert(*s).second) out.strings.push_back(*s);
  }
  return out;
}

}  // namespace dbgrade::explore
