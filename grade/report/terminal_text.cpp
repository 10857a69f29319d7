#include "report/terminal_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace dbgrade {

namespace {

constexpr char kReplacement = '?';

struct Range {
  char32_t first;
  char32_t last;
};

// Characters shown with no width of their own: combining marks, joiners and
// variation selectors.
constexpr std::array<Range, 14> kZeroWidth = {{{0x0300, 0x036F},
                                               {0x0483, 0x0489},
                                               {0x0591, 0x05BD},
                                               {0x0610, 0x061A},
                                               {0x064B, 0x065F},
                                               {0x0E31, 0x0E31},
                                               {0x0E34, 0x0E3A},
                                               {0x1AB0, 0x1AFF},
                                               {0x1DC0, 0x1DFF},
                                               {0x200B, 0x200F},
                                               {0x20D0, 0x20FF},
                                               {0xFE00, 0xFE0F},
                                               {0xFE20, 0xFE2F},
                                               {0xFEFF, 0xFEFF}}};

// Characters a terminal shows two columns wide.
constexpr std::array<Range, 15> kWide = {{{0x1100, 0x115F},
                                          {0x2E80, 0x303E},
                                          {0x3041, 0x33FF},
                                          {0x3400, 0x4DBF},
                                          {0x4E00, 0x9FFF},
                                          {0xA000, 0xA4CF},
                                          {0xAC00, 0xD7A3},
                                          {0xF900, 0xFAFF},
                                          {0xFE30, 0xFE4F},
                                          {0xFF00, 0xFF60},
                                          {0xFFE0, 0xFFE6},
                                          {0x1F300, 0x1F64F},
                                          {0x1F900, 0x1F9FF},
                                          {0x20000, 0x2FFFD},
                                          {0x30000, 0x3FFFD}}};

// Control characters (C0, DEL and C1), and those that
// reorder the rest of a line (bidirectional embeddings, overrides, isolates).
constexpr std::array<Range, 4> kHiddenEffect = {
    {{0x00, 0x1F}, {0x7F, 0x9F}, {0x202A, 0x202E}, {0x2066, 0x2069}}};

constexpr Range kSurrogates = {0xD800, 0xDFFF};
constexpr char32_t kLastCodePoint = 0x10FFFF;

// The lead byte of a UTF-8 sequence of two, three or four bytes: its
// marker bits, and the least code point that length may encode.
struct Form {
  uint8_t mask;   // the marker bits
  uint8_t lead;   // their value
  size_t length;  // bytes in all
  char32_t least;
};
constexpr std::array<Form, 3> kForms = {{{0xE0, 0xC0, 2, 0x80},  //
                                         {0xF0, 0xE0, 3, 0x800},
                                         {0xF8, 0xF0, 4, 0x10000}}};
constexpr uint8_t kAsciiEnd = 0x80;
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuation = 0x80;
constexpr unsigned kPayloadBits = 6;
constexpr uint8_t kPayloadMask = 0x3F;

template <size_t N>
bool in(const std::array<Range, N>& ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// The code point of the UTF-8 sequence at `text[i]`, and its length in
// `length`; 0 in `length` when the bytes there are no valid sequence
// (overlong, a surrogate, beyond U+10FFFF or cut short).
char32_t decode(std::string_view text, size_t i, size_t& length) {
  const auto byte = [&text](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  length = 0;
  if (lead < kAsciiEnd) {
    length = 1;
    return lead;
  }
  for (const Form& form : kForms) {
    if ((lead & form.mask) != form.lead) continue;
    if (i + form.length > text.size()) return 0;
    char32_t c = lead & static_cast<uint8_t>(~form.mask);
    for (size_t k = 1; k < form.length; ++k) {
      if ((byte(i + k) & kContinuationMask) != kContinuation) return 0;
      c = (c << kPayloadBits) | (byte(i + k) & kPayloadMask);
    }
    if (c < form.least || c > kLastCodePoint || in(std::array<Range, 1>{kSurrogates}, c)) {
      return 0;
    }
    length = form.length;
    return c;
  }
  return 0;
}

size_t width_of(char32_t c) {
  if (in(kZeroWidth, c)) return 0;
  return in(kWide, c) ? 2 : 1;
}

}  // namespace

namespace {

// printable(), keeping line ends and tabs where `keep_lines`.
std::string shown_as(std::string_view text, bool keep_lines) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const char32_t c = decode(text, i, length);
    if (length == 0) {
      shown += kReplacement;
      ++i;
      continue;
    }
    if (in(kHiddenEffect, c) && !(keep_lines && (c == '\n' || c == '\t'))) {
      shown += kReplacement;
    } else {
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

}  // namespace

std::string printable(std::string_view text) {
  return shown_as(text, false);
}

std::string printable_lines(std::string_view text) {
  return shown_as(text, true);
}

size_t display_width(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const char32_t c = decode(text, i, length);
    width += length == 0 ? 1 : width_of(c);
    i += length == 0 ? 1 : length;
  }
  return width;
}

std::string fit_columns(std::string_view text, size_t width, bool right_aligned) {
  std::string cut(text);
  size_t shown = display_width(text);
  if (shown > width) {
    // Whole characters up to width - 1 columns, then '~'.
    cut.clear();
    shown = 0;
    for (size_t i = 0; i < text.size();) {
      size_t length = 0;
      const char32_t c = decode(text, i, length);
      const size_t w = length == 0 ? 1 : width_of(c);
      if (length == 0) length = 1;
      if (shown + w + 1 > width) break;
      cut.append(text.substr(i, length));
      shown += w;
      i += length;
    }
    if (width > 0) {
      cut += '~';
      ++shown;
    }
  }
  const std::string fill(width > shown ? width - shown : 0, ' ');
  return right_aligned ? fill + cut : cut + fill;
}

}  // namespace dbgrade
