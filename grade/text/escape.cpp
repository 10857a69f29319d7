#include "text/escape.h"

#include <algorithm>
#include <array>

namespace dbgrade::markup {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kNonCharFFFE = "\xEF\xBF\xBE";
constexpr std::string_view kNonCharFFFF = "\xEF\xBF\xBF";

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

// The reference that stands for `c` in `place`; "" when `c` stands as it is.
std::string_view reference(char c, Place place) {
  const bool xml = place != Place::kHtml;
  const bool attribute = place == Place::kXmlAttribute;
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return xml ? "&apos;" : "&#39;";
    case '\t':
      return attribute ? "&#9;" : "";
    case '\n':
      return attribute ? "&#10;" : "";
    default:
      return "";
  }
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

std::string escape(std::string_view raw, Place place) {
  // readable() leaves well-formed UTF-8 with no control character but tab
  // and line feed; of what it keeps, XML 1.0 lacks only U+FFFE and U+FFFF.
  const std::string text = readable(raw);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = std::string_view(text).substr(i);
    if (place != Place::kHtml &&
        (rest.substr(0, 3) == kNonCharFFFE || rest.substr(0, 3) == kNonCharFFFF)) {
      out += kReplacement;
      i += 2;
      continue;
    }
    const std::string_view ref = reference(text[i], place);
    if (ref.empty()) {
      out += text[i];
    } else {
      out += ref;
    }
  }
  return out;
}

}  // namespace dbgrade::markup
