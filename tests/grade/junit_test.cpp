// The JUnit XML writer: what XML cannot hold is replaced and markup is
// escaped, each verdict lands in the element a CI service counts it by, and
// the counts of every testsuite add up. (The documents themselves are parsed
// by an XML parser in tests/grade/check_junit.py.)
#include "report/junit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_class.h"

namespace {

using dbgrade::ClassResults;
using dbgrade::ExploreResult;
using dbgrade::junit_kind;
using dbgrade::junit_xml;
using dbgrade::JunitKind;
using dbgrade::SubmissionResult;
using dbgrade::Verdict;
using dbgrade::xml_text;

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

struct TextCase {
  // Also the name of the test case, so it has to be unique and made of letters, digits and
  // underscores, as GoogleTest demands.
  const char* label;
  // A std::string rather than a char pointer, so that a case can hold a NUL byte in its middle.
  std::string raw;
  // Whether the text goes into an attribute value. An XML parser turns a raw tab or line feed
  // there into a space, so these are written as &#9; and &#10;.
  bool attribute;
  std::string expected;
};

class XmlText : public testing::TestWithParam<TextCase> {};

TEST_P(XmlText, HoldsOnlyWhatXmlAllows) {
  EXPECT_EQ(xml_text(GetParam().raw, GetParam().attribute), GetParam().expected);
}

// A control character XML cannot keep becomes its picture at U+2400 plus its code: NUL is U+2400,
// carriage return U+240D, escape U+241B. Ill-formed UTF-8 gives one U+FFFD for each byte that can
// start nothing valid, so C0 AF gives two and ED A0 80 three, but the cut-off E2 82, a good
// beginning, gives one. U+FFFE and U+FFFF are well-formed UTF-8 that XML still forbids, and give
// one each.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlText,
    testing::Values(
        TextCase{"plain", "looking for row 1... ok", false, "looking for row 1... ok"},
        TextCase{"markup", "<a href=\"x\">&'</a>", false,
                 "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
        TextCase{"cdata_end", "]]>", false, "]]&gt;"},
        TextCase{"tab_and_lf_kept_in_text", "a\tb\nc", false, "a\tb\nc"},
        TextCase{"tab_and_lf_referenced_in_attributes", "a\tb\nc", true, "a&#9;b&#10;c"},
        TextCase{"nul_and_escape_become_pictures", std::string("a\0b\x1B", 4), false,
                 "a\xE2\x90\x80"
                 "b\xE2\x90\x9B"},
        TextCase{"carriage_return_becomes_a_picture", "a\r\n", false, "a\xE2\x90\x8D\n"},
        TextCase{"lone_continuation_byte", "a\x80z", false, "a" + kFffd + "z"},
        TextCase{"truncated_sequence", "a\xE2\x82", false, "a" + kFffd},
        TextCase{"overlong_slash", "\xC0\xAF", false, kFffd + kFffd},
        TextCase{"encoded_surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
        TextCase{"byte_ff", "\xFF", true, kFffd},
        TextCase{"noncharacter_fffe", "x\xEF\xBF\xBEy", false, "x" + kFffd + "y"},
        TextCase{"noncharacter_ffff", "\xEF\xBF\xBF", true, kFffd},
        TextCase{"fffd_itself_kept", kFffd, false, kFffd},
        TextCase{"non_ascii_kept", "Jos\xC3\xA9 \xF0\x9F\x98\x80", false,
                 "Jos\xC3\xA9 \xF0\x9F\x98\x80"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

TEST(JunitKind, EachVerdictIsCountedWhereCiServicesLookForIt) {
  // A wrong answer or an output flood is a failure; a run that ended without a result, or never
  // started, is an error. Nothing here notices a verdict missing from the table, so a new one
  // needs its own row.
  const std::vector<std::pair<Verdict, JunitKind>> cases = {
      {Verdict::kPass, JunitKind::kPassed},         {Verdict::kFail, JunitKind::kFailure},
      {Verdict::kOutputLimit, JunitKind::kFailure}, {Verdict::kCrash, JunitKind::kError},
      {Verdict::kExit, JunitKind::kError},          {Verdict::kTimeout, JunitKind::kError},
      {Verdict::kError, JunitKind::kError},         {Verdict::kNotBuilt, JunitKind::kError}};
  for (const auto& [verdict, kind] : cases) {
    EXPECT_EQ(junit_kind(verdict), kind) << dbgrade::verdict_name(verdict);
  }
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after the last match, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The part of `xml` from the testsuite named `name` to its end.
std::string suite(const std::string& xml, const std::string& name) {
  // The closing quote is part of the search, so "bob" does not find a suite called "bobby". The
  // name has to be given as the XML spells it, escapes included.
  const size_t start = xml.find("<testsuite name=\"" + name + "\"");
  // An empty result makes the callers' searches for expected text fail, so a missing suite does
  // not pass unnoticed.
  if (start == std::string::npos) return "";
  return xml.substr(start, xml.find("</testsuite>", start) - start);
}

// The made-up class without its differential checks: one testcase per
// scenario.
ClassResults scenarios_alone() {
  ClassResults results = dbgrade::sample::sample_class();
  // A default ExploreResult means the check did not run, and the writer then adds no testcase for
  // it.
  for (SubmissionResult& s : results.submissions) s.explore = ExploreResult{};
  return results;
}

TEST(JunitXml, EverySubmissionIsASuiteWithItsCounts) {
  const ClassResults results = scenarios_alone();
  const std::string xml = junit_xml(results);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0U) << xml;
  // The space after the name keeps the enclosing <testsuites element out of the count.
  EXPECT_EQ(count(xml, "<testsuite "), results.submissions.size());
  // The product holds because a submission that was not built still gets a testcase for each
  // scenario.
  EXPECT_EQ(count(xml, "<testcase "), results.submissions.size() * results.scenarios.size());

  const std::string bob = suite(xml, "bob");
  EXPECT_NE(bob.find("tests=\"11\" failures=\"4\" errors=\"0\" skipped=\"0\""), std::string::npos)
      << bob;
  EXPECT_EQ(count(bob, "<failure message=\"FAIL: "), 4U) << bob;

  // carol: a crash at 8 and 9, a timeout at 10, an exit at 11, a flood at 7.
  const std::string carol = suite(xml, "carol");
  // The flood is the one failure; two crashes, a timeout and an exit make the four errors. The
  // other six scenarios passed.
  EXPECT_NE(carol.find("tests=\"11\" failures=\"1\" errors=\"4\" skipped=\"0\""), std::string::npos)
      << carol;
  EXPECT_NE(carol.find("<error message=\"CRASH: crashed: signal 11 (SIGSEGV)\" type=\"CRASH\">"),
            std::string::npos)
      << carol;
  EXPECT_NE(carol.find("type=\"TIMEOUT\""), std::string::npos);
  EXPECT_NE(carol.find("type=\"EXIT\""), std::string::npos);
  EXPECT_NE(carol.find("<failure message=\"OUTPUT_LIMIT: output limit exceeded\""),
            std::string::npos);
  // The report lines of the crashed scenario, and what it printed.
  EXPECT_NE(carol.find("&gt;&gt;&gt; Test: simple join (15)\npartial line before the crash\n"
                       "&gt;&gt;&gt; crashed: signal 11 (SIGSEGV)\n&gt;&gt;&gt; Result: FAIL\n"),
            std::string::npos)
      << carol;
  // The partial line is expected twice, among the report lines above and here as the program's own
  // output.
  EXPECT_NE(carol.find("<system-out>partial line before the crash</system-out>"),
            std::string::npos);

  // Not built: every scenario an error, the compiler's messages beside them.
  const std::string dave = suite(xml, "dave");
  EXPECT_NE(dave.find("tests=\"11\" failures=\"0\" errors=\"11\" skipped=\"0\""), std::string::npos)
      << dave;
  EXPECT_EQ(count(dave,
                  "<error message=\"not built: the submission does not compile\" "
                  "type=\"NOT_BUILT\">"),
            11U);
  // Searched in the whole document: scenarios that could not run for want of a build are errors,
  // not skipped.
  EXPECT_EQ(count(xml, "<skipped"), 0U);
  EXPECT_NE(dave.find("<system-out>database.cpp: In member function"), std::string::npos);
}

TEST(JunitXml, NothingFromASubmissionOpensMarkup) {
  // The whole sample, differential checks included, so that their text is tested for markup as
  // well.
  const std::string xml = junit_xml(dbgrade::sample::sample_class());
  EXPECT_EQ(xml.find("<img"), std::string::npos);
  EXPECT_EQ(xml.find("<script"), std::string::npos);
  EXPECT_EQ(xml.find("</pre>"), std::string::npos);
  EXPECT_NE(xml.find("name=\"&lt;img src=x onerror=document.title=&apos;x&apos;&gt;\""),
            std::string::npos);
  // The awkward name ends with an ill-formed byte.
  EXPECT_NE(xml.find("name=\"Jos\xC3\xA9&apos;s #1 ?50% &quot;q&quot; a:b " + kFffd + "\""),
            std::string::npos);
}

TEST(JunitXml, TheDifferentialCheckIsATestcaseWhenItRan) {
  ClassResults results = scenarios_alone();
  // With one submission left, the counts searched for below can come from no other suite.
  results.submissions.resize(1);
  EXPECT_EQ(junit_xml(results).find("differential check"), std::string::npos);

  // A reference into the vector: resizing submissions after this line could leave it dangling.
  ExploreResult& e = results.submissions[0].explore;
  e.state = ExploreResult::State::kOk;
  e.summary = "2000 sequences, every call answered alike";
  std::string xml = junit_xml(results);
  // The 11 scenarios and the check make 12 tests.
  EXPECT_NE(xml.find("tests=\"12\" failures=\"0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase classname=\"alice\" name=\"differential check\""),
            std::string::npos);

  e.state = ExploreResult::State::kDiffers;
  e.summary = "get(\"a\", 0) differs";
  e.expected = "\"x\"";
  e.got = "throws std::out_of_range";
  e.counterexample = "int main() { t.get(\"a\", 0); }\n";
  e.seconds = 2.5;
  xml = junit_xml(results);
  EXPECT_NE(xml.find("tests=\"12\" failures=\"1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase classname=\"alice\" name=\"differential check\" time=\"2.500\">"),
            std::string::npos)
      << xml;
  // A difference fails the check's testcase; the score is the scenarios'.
  const int total = results.submissions[0].total;
  // The message joins the summary and the points that stand; the body has the expected and actual
  // answers, a blank line and then the counterexample. Quotes and apostrophes are escaped in both.
  EXPECT_NE(xml.find("<failure message=\"get(&quot;a&quot;, 0) differs; the scenarios&apos; " +
                     std::to_string(total) +
                     " points stand\" type=\"DIFFERS\">"
                     "expected: &quot;x&quot;\ngot: throws std::out_of_range\n\n"
                     "int main() { t.get(&quot;a&quot;, 0); }\n</failure>"),
            std::string::npos)
      << xml;
  // A total of 1 has to switch the wording from "points stand" to "point stands".
  results.submissions[0].total = 1;
  EXPECT_NE(junit_xml(results).find("the scenarios&apos; 1 point stands\""), std::string::npos);
}

TEST(JunitXml, TheCheckTimeCountsInItsSuite) {
  ClassResults results = scenarios_alone();
  results.submissions.resize(1);
  // With the scenarios' times at zero, the suite's time is the check's alone: 0 + 1.25 is written
  // as 1.250.
  for (dbgrade::RunResult& r : results.submissions[0].runs) r.seconds = 0;
  ExploreResult& e = results.submissions[0].explore;
  e.state = ExploreResult::State::kOk;
  e.summary = "no difference";
  e.seconds = 1.25;
  const std::string xml = junit_xml(results);
  EXPECT_NE(xml.find("<testsuite name=\"alice\" tests=\"12\" failures=\"0\" errors=\"0\" "
                     "skipped=\"0\" time=\"1.250\">"),
            std::string::npos)
      << xml;
}

}  // namespace
