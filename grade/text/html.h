// The one place where text becomes HTML. Whatever a page shows (a name, a
// scenario's output, a compiler's messages, or the program's own words) goes
// through escape(); every element is written by Writer, which only accepts
// tag and attribute names that are plain words, so no text can open or close
// an element of its own.
#ifndef DBTABLE_GRADE_HTML_H_
#define DBTABLE_GRADE_HTML_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/escape.h"

namespace dbgrade::html {

// The text utilities' readable() and HTML escaper (text/escape.h), under
// the names the pages use.
using markup::readable;
inline std::string escape(std::string_view raw) {
  return markup::escape(raw, markup::Place::kHtml);
}

// `raw` as one path segment of a relative URL: every byte but the unreserved
// ones (letters, digits, '-', '.', '_', '~') written as %XX. A name with '/',
// '#', '?', ':', '%', blanks, quotes, non-ASCII or ill-formed bytes so names
// exactly the file of that name, never another path, a fragment or a scheme.
std::string percent_encode(std::string_view raw);

// An attribute of an element: its name (a plain word) and its value, which
// is escaped when written.
using Attribute = std::pair<std::string_view, std::string_view>;

// Writes a document element by element. Names of elements and attributes are
// the program's own and must be words of letters, digits and '-' (std::
// logic_error otherwise); every text and attribute value is escaped.
class Writer {
 public:
  // `<tag attrs...>`, and remembers the tag until close().
  void open(std::string_view tag, std::initializer_list<Attribute> attributes = {});
  void open(std::string_view tag, const std::vector<Attribute>& attributes);
  // The end tag of the element opened last.
  void close();
  // One of HTML's void elements (meta, br, wbr, ...), which have no end
  // tag; std::logic_error for any other, since a parser would read the rest
  // of the document into it (SVG's <line> included).
  void empty(std::string_view tag, std::initializer_list<Attribute> attributes = {});
  // open(), text(), close().
  void element(std::string_view tag, std::string_view content,
               std::initializer_list<Attribute> attributes = {});
  // Escaped text.
  void text(std::string_view raw);
  // Markup that is the program's own constant text (the doctype, a style
  // sheet, a script): written as it is.
  void markup(std::string_view trusted);
  // The document; std::logic_error when an element is still open.
  std::string finish();

 private:
  void start_tag(std::string_view tag, const Attribute* begin, const Attribute* end);
  std::string out_;
  std::vector<std::string> open_;
};

}  // namespace dbgrade::html

#endif  // DBTABLE_GRADE_HTML_H_
