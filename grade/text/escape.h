// Text made safe to show: ill-formed UTF-8 repaired, control characters
// made visible, and the one escaper of HTML and XML, for the pages and the
// JUnit file alike.
#ifndef DBTABLE_GRADE_TEXT_ESCAPE_H_
#define DBTABLE_GRADE_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace dbgrade::markup {

// `raw` as text a browser shows faithfully: every ill-formed UTF-8 sequence
// becomes one U+FFFD per maximal subpart (the rule of the Unicode standard
// and of browsers' own decoders), and every control character but tab and
// line feed becomes its visible picture (U+2400 to U+241F, U+2421 for DEL),
// so that a NUL, a carriage return or an escape sequence is seen rather than
// dropped or folded by the HTML parser. Well-formed text is kept byte for
// byte.
std::string readable(std::string_view raw);

// Where escaped text goes.
enum class Place {
  kHtml,          // HTML element content or a quoted attribute value
  kXml,           // XML 1.0 element content
  kXmlAttribute,  // a quoted XML 1.0 attribute value
};

// readable(raw) with '&', '<', '>', '"' and '\'' written as character
// references (the apostrophe as &#39; in HTML, &apos; in XML). For XML,
// U+FFFE and U+FFFF, which XML 1.0 lacks, become U+FFFD, and in an
// attribute a tab and a line feed are references too, so that a parser
// keeps them rather than folding them into blanks.
std::string escape(std::string_view raw, Place place);

}  // namespace dbgrade::markup

#endif  // DBTABLE_GRADE_TEXT_ESCAPE_H_
