/*
 * Builds an HTML page by appending to one string while a stack holds the tags still open. Both
 * open() and empty() write through start_tag(), which checks names and escapes values, but only
 * open() pushes its tag, which close() pops to write the matching end tag. Once the stack is
 * empty, finish() hands the string over. Percent-encoding of path segments stands apart and shares
 * no state with the writer.
 */
#include "text/html.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace dbgrade::html {

namespace {

bool is_word(std::string_view name) {
  // all_of holds for an empty range, so an empty name needs its own test.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void require_word(std::string_view name) {
  if (!is_word(name))
    throw std::logic_error("not a name of an element or attribute: " + std::string(name));
}

}  // namespace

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
      // Where char is signed, a byte from 0x80 up is negative and would index kHex out of range;
      // as unsigned, 0xE9 gives 14 and 9, hence %E9.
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
  // Pushed only once start_tag() has accepted the names, and as a copy, so the caller's tag need
  // not outlive the call.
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
  // The match is case-sensitive, so "BR" is refused, and it comes before anything is written.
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
  // Moves the buffer out, so the document can be taken only once.
  return std::move(out_);
}

}  // namespace dbgrade::html
