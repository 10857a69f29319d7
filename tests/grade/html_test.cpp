// Escaping: hostile text as element content and attribute values, the
// repair of ill-formed UTF-8, control characters made visible, names
// percent-encoded as one URL path segment, and the element writer's guards.
#include "text/html.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using dbgrade::html::escape;
using dbgrade::html::percent_encode;
using dbgrade::html::readable;
using dbgrade::html::Writer;
using namespace std::string_literals;

// The three UTF-8 bytes of U+FFFD. A macro and not a constant, so that the compiler joins it to
// the literals beside it. Those joins also end a hex escape: written in one literal, "\xBD"
// followed by "b" would be read as a longer number.
#define FFFD "\xEF\xBF\xBD"

// `raw` is a std::string because one input holds a NUL: with the s suffix "a\0b" keeps its three
// bytes, where a C string would end after the first.
struct Case {
  const char* label;
  std::string raw;
  std::string expected;
};

TEST(Html, EscapeLeavesNoMarkupInHostileText) {
  // Escaping covers the five characters & < > " ' and repairs the bytes as well. An input already
  // escaped is escaped again: "&lt;" becomes "&amp;lt;", so the reader sees what was written. A
  // control character becomes the picture at U+2400 plus its code: 0x1B gives U+241B, the bytes E2
  // 90 9B. DEL has its own, U+2421.
  const std::vector<Case> cases = {
      {"plain text is kept", "alice 100 PASS", "alice 100 PASS"},
      {"a script element", "<script>document.title='x'</script>",
       "&lt;script&gt;document.title=&#39;x&#39;&lt;/script&gt;"},
      {"the end of the <pre> around a report", "</pre>", "&lt;/pre&gt;"},
      {"an image with a handler", "<img src=x onerror=alert(1)>",
       "&lt;img src=x onerror=alert(1)&gt;"},
      {"breaking out of a double-quoted attribute", "\" onmouseover=\"alert(1)",
       "&quot; onmouseover=&quot;alert(1)"},
      {"breaking out of a single-quoted attribute", "' autofocus onfocus='x",
       "&#39; autofocus onfocus=&#39;x"},
      {"a character reference stays text", "&lt;b&gt; &amp;", "&amp;lt;b&amp;gt; &amp;amp;"},
      {"comment and CDATA openers", "<!-- ]]><![CDATA[", "&lt;!-- ]]&gt;&lt;![CDATA["},
      {"an ill-formed byte does not swallow the '<' after it", "\xE2\x82<script>",
       FFFD "&lt;script&gt;"},
      {"an ill-formed byte inside a tag", "<\xFF>", "&lt;" FFFD "&gt;"},
      {"NUL, which a parser would drop, is shown", "a\0b"s,
       "a\xE2\x90\x80"
       "b"},
      {"an escape sequence is shown", "\x1B[31mred", "\xE2\x90\x9B[31mred"},
      {"carriage return and DEL are shown; tab and line feed kept", "a\r\n\tb\x7F",
       "a\xE2\x90\x8D\n\tb\xE2\x90\xA1"},
      {"letters beyond ASCII are kept", "Jos\xC3\xA9 \xF0\x9F\x98\x80",
       "Jos\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(escape(c.raw), c.expected);
  }
}

// Ill-formed sequences become one U+FFFD per maximal subpart, as the Unicode
// standard recommends and browsers decode; the first case is its own example.
TEST(Html, ReadableRepairsIllFormedUtf8AsBrowsersDo) {
  // In the first case F1 80 80, E1 80 and C2 are each the start of a character cut short, so six
  // bytes become three marks before the "b". In an overlong form such as E0 80 AF, 80 may not
  // follow E0, so nothing joins up and each byte gets its own mark. The kept characters begin at
  // 7E because 7F is DEL, which is shown as a picture.
  const std::vector<Case> cases = {
      {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
      {"overlong two-byte form", "\xC0\xAF", FFFD FFFD},
      {"overlong three-byte form", "\xE0\x80\xAF", FFFD FFFD FFFD},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD},
      {"a surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"a lead byte that never starts a character", "\xF5\x80", FFFD FFFD},
      {"cut short at the end", "ok\xE2\x82", "ok" FFFD},
      {"four-byte character cut short", "\xF0\x9F\x98 end", FFFD " end"},
      {"lone continuation bytes", "\x80\xBF", FFFD FFFD},
      {"the largest characters of each length are kept",
       "\x7E\xDF\xBF\xED\x9F\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       "\x7E\xDF\xBF\xED\x9F\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"U+FFFD itself is kept", FFFD, FFFD},
      {"C0 controls become their pictures", "\x01\x1F", "\xE2\x90\x81\xE2\x90\x9F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(readable(c.raw), c.expected);
  }
}

TEST(Html, PercentEncodingKeepsANameOneRelativePathSegment) {
  // Works on bytes and repairs nothing, unlike `escape`: FF becomes "%FF", since a link with
  // U+FFFD in it would not find the file of that name. Hex digits are upper case, so a colon,
  // 0x3A, gives "%3A".
  const std::vector<Case> cases = {
      {"unreserved characters are kept", "Alice_B-2.c~d", "Alice_B-2.c~d"},
      {"a blank", "a b", "a%20b"},
      {"fragment, query and escape characters", "#?%", "%23%3F%25"},
      {"quotes and angle brackets", "\"'<>", "%22%27%3C%3E"},
      {"a colon cannot make it a scheme", "javascript:alert(1)", "javascript%3Aalert%281%29"},
      {"a slash cannot make it a path", "a/b", "a%2Fb"},
      {"a reference stays text", "&amp;", "%26amp%3B"},
      {"UTF-8 as its bytes", "Jos\xC3\xA9", "Jos%C3%A9"},
      {"an ill-formed byte as itself, the name on disk", "\xFF", "%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(percent_encode(c.raw), c.expected);
  }
}

TEST(HtmlWriter, WritesNestedElementsWithEscapedTextAndAttributes) {
  Writer w;
  // markup passes its text through as it is, so it is only for text the program wrote itself;
  // text, element and the attribute values are escaped.
  w.markup("<!DOCTYPE html>");
  w.open("p", {{"class", "x\"><script>"}});
  w.element("a", "<b>", {{"href", "a%20b/report.html"}});
  w.empty("br");
  w.text("1 < 2");
  // Takes no name: the writer remembers what is open and ends the "p" itself. The link and the
  // line break left nothing open, so this one call balances the document for finish.
  w.close();
  EXPECT_EQ(w.finish(),
            "<!DOCTYPE html><p class=\"x&quot;&gt;&lt;script&gt;\">"
            "<a href=\"a%20b/report.html\">&lt;b&gt;</a><br>1 &lt; 2</p>");
}

TEST(HtmlWriter, RejectsNamesThatAreNotWords) {
  struct NameCase {
    const char* label;
    const char* tag;
    const char* attribute;
  };
  // Each row has one bad name beside a good one, so the exception can only come from the name
  // under test. Names are refused, not escaped, because no escape exists for a blank or a ">" in a
  // name.
  const std::vector<NameCase> cases = {
      {"empty tag", "", "class"},
      {"tag with an attribute in it", "a onclick=x", "class"},
      {"tag that closes itself", "p>", "class"},
      {"empty attribute", "p", ""},
      {"attribute with a blank", "p", "on click"},
      {"attribute with its own value", "p", "x=\"y\""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new writer for each row, so that nothing left by a refused open can affect the next.
    Writer w;
    EXPECT_THROW(w.open(c.tag, {{c.attribute, "v"}}), std::logic_error);
  }
}

TEST(HtmlWriter, OnlyVoidElementsGoWithoutEndTag) {
  Writer w;
  // The element "line" is from SVG, where leaving out the end tag would leave it open in an HTML
  // parser. It must go through element or open and close.
  EXPECT_THROW(w.empty("line", {{"x1", "0"}}), std::logic_error);
  EXPECT_THROW(w.empty("div"), std::logic_error);
  w.empty("wbr");
  // The result holds the "wbr" alone: the two refused calls wrote nothing, and the writer stayed
  // usable after them.
  EXPECT_EQ(w.finish(), "<wbr>");
}

// Both directions are covered: finish with a "div" still open, and close with nothing open. Each
// uses its own writer, so the first error cannot cause the second.
TEST(HtmlWriter, UnbalancedElementsAreErrors) {
  Writer unclosed;
  unclosed.open("div");
  EXPECT_THROW(unclosed.finish(), std::logic_error);
  Writer none;
  EXPECT_THROW(none.close(), std::logic_error);
}

}  // namespace
