#include "text/html.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace dbgrade::html {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The well-formed UTF-8 byte sequences, as the Unicode standard tabulates
// them (its table 3-7): lead bytes from `first` to `last` start a sequence
// of `length` bytes whose second byte lies in `low`..`high` (which rules out
// overlong forms, surrogates and code points above U+10FFFF); every later
// byte lies in 80..BF.
struct LeadBytes {
  unsigned char first;
  unsigned char last;
  size_t length;
  unsigned char low;
  unsigned char high;
};
constexpr std::array<LeadBytes, 8> kLeadBytes = {{{0xC2, 0xDF, 2, 0x80, 0xBF},
                                                  {0xE0, 0xE0, 3, 0xA0, 0xBF},
                                                  {0xE1, 0xEC, 3, 0x80, 0xBF},
                                                  {0xED, 0xED, 3, 0x80, 0x9F},
                                                  {0xEE, 0xEF, 3, 0x80, 0xBF},
                                                  {0xF0, 0xF0, 4, 0x90, 0xBF},
                                                  {0xF1, 0xF3, 4, 0x80, 0xBF},
                                                  {0xF4, 0xF4, 4, 0x80, 0x8F}}};
constexpr unsigned char kContinuationLow = 0x80;
constexpr unsigned char kContinuationHigh = 0xBF;
constexpr unsigned char kFirstNonAscii = 0x80;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDel = 0x7F;

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0
// when the bytes there are ill-formed. On 0, `*bad` is the length of the
// maximal subpart to replace: the lead byte and the continuation bytes that
// were still possible after it (always at least 1).
size_t sequence_length(std::string_view s, size_t at, size_t* bad) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  *bad = 1;
  if (lead < kFirstNonAscii) return 1;
  const auto* row = std::find_if(kLeadBytes.begin(), kLeadBytes.end(), [&](const LeadBytes& r) {
    return lead >= r.first && lead <= r.last;
  });
  if (row == kLeadBytes.end()) return 0;  // a continuation byte, C0, C1 or F5 to FF
  for (size_t i = 1; i < row->length; ++i) {
    if (at + i >= s.size()) return 0;
    const unsigned char c = byte(at + i);
    const bool fits = i == 1 ? (c >= row->low && c <= row->high)
                             : (c >= kContinuationLow && c <= kContinuationHigh);
    if (!fits) return 0;
    *bad = i + 1;
  }
  return row->length;
}

// U+2400 + c for a C0 control, U+2421 for DEL, in UTF-8: E2 90, then 80 + c
// or A1.
std::string control_picture(unsigned char c) {
  constexpr unsigned char kDelPicture = 0xA1;
  std::string picture = "\xE2\x90";
  picture += static_cast<char>(c == kDel ? kDelPicture : kContinuationLow + c);
  return picture;
}

bool is_word(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void require_word(std::string_view name) {
  if (!is_word(name))
    throw std::logic_error("not a name of an element or attribute: " + std::string(name));
}

}  // namespace

std::string readable(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t bad = 0;
    const size_t length = sequence_length(raw, i, &bad);
    if (length == 0) {
      out += kReplacement;
      i += bad;
      continue;
    }
    const auto c = static_cast<unsigned char>(raw[i]);
    if (length == 1 && (c < kFirstPrintable || c == kDel) && c != '\t' && c != '\n') {
      out += control_picture(c);
    } else {
      out.append(raw, i, length);
    }
    i += length;
  }
  return out;
}

std::string escape(std::string_view raw) {
  const std::string text = readable(raw);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string percent_encode(std::string_view raw) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  constexpr unsigned kLowNibble = 0x0FU;
  std::string out;
  for (const char c : raw) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4U];
      out += kHex[byte & kLowNibble];
    }
  }
  return out;
}

void Writer::start_tag(std::string_view tag, const Attribute* begin, const Attribute* end) {
  require_word(tag);
  out_ += '<';
  out_ += tag;
  for (const Attribute* a = begin; a != end; ++a) {
    require_word(a->first);
    out_ += ' ';
    out_ += a->first;
    out_ += "=\"";
    out_ += escape(a->second);
    out_ += '"';
  }
  out_ += '>';
}

void Writer::open(std::string_view tag, std::initializer_list<Attribute> attributes) {
  start_tag(tag, attributes.begin(), attributes.end());
  open_.emplace_back(tag);
}

void Writer::open(std::string_view tag, const std::vector<Attribute>& attributes) {
  start_tag(tag, attributes.data(), attributes.data() + attributes.size());
  open_.emplace_back(tag);
}

void Writer::close() {
  if (open_.empty()) throw std::logic_error("close() with no element open");
  out_ += "</";
  out_ += open_.back();
  out_ += '>';
  open_.pop_back();
}

void Writer::empty(std::string_view tag, std::initializer_list<Attribute> attributes) {
  static constexpr std::array<std::string_view, 13> kVoid = {
      "area",  "base", "br",   "col",    "embed", "hr", "img",
      "input", "link", "meta", "source", "track", "wbr"};
  if (std::find(kVoid.begin(), kVoid.end(), tag) == kVoid.end()) {
    throw std::logic_error("not a void element: " + std::string(tag));
  }
  start_tag(tag, attributes.begin(), attributes.end());
}

void Writer::element(std::string_view tag, std::string_view content,
                     std::initializer_list<Attribute> attributes) {
  open(tag, attributes);
  text(content);
  close();
}

void Writer::text(std::string_view raw) {
  out_ += escape(raw);
}

void Writer::markup(std::string_view trusted) {
  out_ += trusted;
}

std::string Writer::finish() {
  if (!open_.empty()) throw std::logic_error("element <" + open_.back() + "> is still open");
  return std::move(out_);
}

}  // namespace dbgrade::html
