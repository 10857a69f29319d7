// The class page and the report pages, read as markup: no tag or attribute
// that a submission could have smuggled in, the report shown byte for byte
// with its lines styled by kind, the scores table's cells, the security
// policy, and writing the pages into a graded folder.
#include "pages/pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "sample_class.h"
#include "text/html.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::ClassResults;
using dbgrade::index_page;
using dbgrade::report_page;
using dbgrade::SubmissionResult;
using dbgrade::html::escape;
using dbgrade::html::readable;
using namespace std::string_literals;

// Fixed, so the tests can look for it in the markup. It has the form that
// WritesEveryPageWithAFreshNonce expects of a generated one: 32 lowercase hex digits.
constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";

// The class is built on the first call and shared by the tests from then on. It is const, so a
// test that needs a changed class copies it first.
const ClassResults& sample() {
  static const ClassResults results = dbgrade::sample::sample_class();
  return results;
}

// The reference points into the shared sample and stays valid until the program ends. A name the
// sample lacks throws, which fails the calling test instead of letting it check the wrong report.
const SubmissionResult& submission(const std::string& name) {
  for (const SubmissionResult& s : sample().submissions) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no submission " + name);
}

// Text as a browser shows it: tags dropped, the references escape() writes
// decoded.
std::string text_of(std::string_view markup) {
  std::string out;
  size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] == '<') {
      i = markup.find('>', i);
      // A tag with no end swallows the rest of the markup, so the text stops here.
      if (i == std::string_view::npos) break;
      ++i;
      continue;
    }
    if (markup[i] == '&') {
      const size_t end = markup.find(';', i);
      // The reference includes both its ends: for "&lt;" at i = 5 the semicolon is at 8, and 8 + 1
      // - 5 = 4 characters are taken.
      const std::string_view ref = markup.substr(i, end + 1 - i);
      static const std::vector<std::pair<std::string_view, char>> kRefs = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
      bool known = false;
      for (const auto& [name, c] : kRefs) {
        if (ref == name) {
          out += c;
          known = true;
        }
      }
      // A reference outside the five fails the test and adds nothing to the text, so a page that
      // escapes in some other way is noticed even if the comparison made later would pass.
      EXPECT_TRUE(known) << "unexpected reference " << ref;
      i = end + 1;
      continue;
    }
    out += markup[i++];
  }
  return out;
}

// The markup between `open` and the first `close` after it.
std::string inner(const std::string& page, const std::string& open, const std::string& close) {
  // `open` may stop in the middle of a tag, as "<table id=\"scores\"" does; the result then starts
  // with the rest of that tag. When `open` is missing, the returned note names it in the failure
  // message. When `close` is missing, the count passed to substr is too large and is cut at the
  // end of the page.
  const size_t begin = page.find(open);
  if (begin == std::string::npos) return "(no " + open + ")";
  const size_t from = begin + open.size();
  return page.substr(from, page.find(close, from) - from);
}

// Attribute values are checked for their quoting while a tag is read and then dropped; just the
// names are kept.
struct Tag {
  std::string name;  // "/p" for an end tag
  std::vector<std::string> attributes;
};

// Every tag of `page` but the doctype, outside the text of <style> and
// <script>; a tag that does not read as name="value" pairs fails the test.
std::vector<Tag> tags(const std::string& page) {
  std::vector<Tag> found;
  // rfind with position 0 matches at the very start or not at all. The doctype is 15 characters
  // long, and skipping it keeps "!DOCTYPE" from being read as an element.
  size_t i = page.rfind("<!DOCTYPE html>", 0) == 0 ? 15 : 0;
  while ((i = page.find('<', i)) != std::string::npos) {
    const size_t end = page.find('>', i);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unclosed tag at " << i;
      break;
    }
    // Splitting at blanks gives the element's name first and then its attributes: a href="x" is
    // read as "a" and href="x".
    std::istringstream in(page.substr(i + 1, end - i - 1));
    Tag tag;
    in >> tag.name;
    std::string attribute;
    while (in >> attribute) {
      const size_t eq = attribute.find("=\"");
      // A value with blanks was cut by >>; read on to its closing quote.
      while (eq != std::string::npos && attribute.back() != '"') {
        std::string more;
        if (!(in >> more)) break;
        attribute += " " + more;
      }
      // An empty value is allowed: a="" has its =" at 1 and 4 characters, just the eq + 3 needed,
      // while a=" has 3 and fails. A bare word such as hidden fails as well, and so does a quote
      // before the last character, since that means the value ended early and more text followed.
      if (eq == std::string::npos || attribute.size() < eq + 3 || attribute.back() != '"' ||
          attribute.find('"', eq + 2) != attribute.size() - 1) {
        ADD_FAILURE() << "odd attribute " << attribute << " in <" << tag.name << ">";
      }
      // For a bare word eq is npos, so the whole word is kept and is still held against the list
      // of allowed attributes.
      tag.attributes.push_back(attribute.substr(0, eq));
    }
    i = end + 1;
    if (tag.name == "style" || tag.name == "script") {
      // The contents of these two are not markup, and a "<" in a script would be taken for a tag.
      // The search resumes at the end tag itself, so that it is found as the next tag and closes
      // the element.
      i = page.find("</" + tag.name + ">", i);
      if (i == std::string::npos) break;
    }
    found.push_back(std::move(tag));
  }
  return found;
}

std::set<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> set;
  for (std::string word; in >> word;) set.insert(word);
  return set;
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One index page, one report per submission and one page per similar pair. Pair pages are asked
// for by their position in similarity.pairs, from 0.
std::vector<std::string> all_pages() {
  std::vector<std::string> pages = {index_page(sample(), kNonce)};
  for (const SubmissionResult& s : sample().submissions) {
    pages.push_back(report_page(sample(), s, kNonce));
  }
  for (size_t i = 0; i < sample().similarity.pairs.size(); ++i) {
    pages.push_back(dbgrade::similarity_pair_page(sample(), i, kNonce));
  }
  return pages;
}

// The sample holds names and output that contain markup. Anything of it that got through unescaped
// would show up here as an element or attribute outside these lists, or as a tag that upsets the
// nesting. A page that starts to use a new element or attribute needs it added to the lists.
TEST(Pages, NoTagOrAttributeButThePagesOwn) {
  const std::set<std::string> kElements = words(
      "html head meta title style body header main nav section h1 h2 p dl dt dd div figure "
      "figcaption svg desc line text rect table caption thead tbody tr th td a span code ul li "
      "pre details summary script wbr");
  const std::set<std::string> kAttributes = words(
      "lang charset http-equiv content name class id href role aria-labelledby aria-label "
      "tabindex hidden scope title data-sort viewBox x y x1 x2 y1 y2 width height text-anchor "
      "dominant-baseline transform nonce");
  for (const std::string& page : all_pages()) {
    // Names the page in failure messages by the 80 characters from its title on.
    SCOPED_TRACE(page.substr(page.find("<title>"), 80));
    int scripts = 0;
    std::vector<std::string> open;  // every element but the void ones has an end tag
    for (const Tag& tag : tags(page)) {
      const bool end = tag.name[0] == '/';
      const std::string name = end ? tag.name.substr(1) : tag.name;
      EXPECT_EQ(kElements.count(name), 1U) << "<" << tag.name << ">";
      if (end) {
        // An end tag must close the innermost open element. In <p><a></p> the stack holds p and a
        // when </p> comes, so the check fails. It also fails on an empty stack, which is why the
        // message asks again before it calls back().
        EXPECT_TRUE(!open.empty() && open.back() == name)
            << "</" << name << "> closes <" << (open.empty() ? "" : open.back());
        if (!open.empty()) open.pop_back();
      } else if (name != "meta" && name != "wbr") {
        open.push_back(name);
      }
      for (const std::string& a : tag.attributes) {
        EXPECT_EQ(kAttributes.count(a), 1U) << a << " in <" << tag.name << ">";
      }
      if (tag.name == "script") ++scripts;
    }
    // The message is evaluated just when the check fails, and then the stack holds at least one
    // element for back().
    EXPECT_TRUE(open.empty()) << "<" << open.back() << "> is never closed";
    // The scores table marks the class page, the one page allowed a script. Reports and pair pages
    // must have none.
    const bool is_index = page.find("<table id=\"scores\"") != std::string::npos;
    EXPECT_EQ(scripts, is_index ? 1 : 0);
  }
}

TEST(Pages, HostileTextIsShownAsText) {
  const std::string index = index_page(sample(), kNonce);
  const std::string report =
      report_page(sample(), submission(dbgrade::sample::kHostileName), kNonce);
  for (const std::string* page : {&index, &report}) {
    // The pages have no img element of their own, so one found here could come only from a
    // submission's text.
    EXPECT_EQ(page->find("<img"), std::string::npos);
    EXPECT_NE(page->find(escape(dbgrade::sample::kHostileName)), std::string::npos);
  }
  // Markup characters must appear as references, control characters as visible symbols (U+2400 for
  // NUL, U+241B for ESC), and ill-formed bytes as the replacement character U+FFFD.
  for (const char* shown : {"&lt;script&gt;document.title=&#39;x&#39;&lt;/script&gt;\n",
                            "&lt;/pre&gt;&lt;img src=x onerror=document.title=&#39;x&#39;&gt;",
                            "NUL\xE2\x90\x80 ESC\xE2\x90\x9B[31mred",
                            "ill-formed: \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD("}) {
    EXPECT_NE(report.find(shown), std::string::npos) << shown;
  }
  // Its compiler's messages too.
  EXPECT_NE(report.find("warning: &lt;script&gt;document.title"), std::string::npos);
  // The name also goes into the title, where an unescaped "</title>" would end the element early.
  EXPECT_NE(report.find("<title>" + escape(dbgrade::sample::kHostileName) + " \u2014"),
            std::string::npos);
}

TEST(Pages, ReportShowsReportTxtByteForByte) {
  for (const SubmissionResult& s : sample().submissions) {
    SCOPED_TRACE(s.name);
    const std::string page = report_page(sample(), s, kNonce);
    const std::string pre = inner(page, "<pre class=\"report\">", "</pre>");
    // text_of() drops the styling spans and undoes the escaping, so what is left must equal the
    // report's text after the same readable() replacement. A line lost, doubled or reordered by
    // the styling would show as a difference.
    EXPECT_EQ(text_of(pre),
              readable(dbgrade::report_text(dbgrade::report_pieces(sample().scenarios, s))));
  }
}

// The class of the <span> that holds exactly `line` (a whole line of the
// report), or "" when the line is plain text; "(absent)" when no whole line
// reads so.
std::string class_of_line(const std::string& page, const std::string& line) {
  const std::string pre = inner(page, "<pre class=\"report\">", "</pre>");
  // The markup holds the line in escaped form, so that is what to look for. It also means that a
  // raw "<" or ">" next to a hit belongs to a tag and not to the report's text.
  const std::string shown = escape(line);
  // The same text can occur inside a longer line, so each hit is tried until one proves to be a
  // whole line.
  for (size_t at = pre.find(shown); at != std::string::npos; at = pre.find(shown, at + 1)) {
    const std::string_view rest = std::string_view(pre).substr(at + shown.size());
    const bool after_tag = at > 0 && pre[at - 1] == '>';
    const bool after_line_end = at == 0 || pre[at - 1] == '\n';
    // The character before the hit decides: after anything but a tag or a line end the hit lies
    // inside a line, as "ok" does in "looking for row 1... ok".
    if (!after_tag && !after_line_end) continue;
    const size_t tag = after_tag ? pre.rfind('<', at) : std::string::npos;
    // The order of the two tests matters: after a line end `tag` may be npos, and compare() would
    // throw on it. A hit right after an end tag is outside that element and so is plain text too.
    if (after_line_end || pre.compare(tag, 2, "</") == 0) {
      // Plain text, if the line ends here.
      if (rest.empty() || rest[0] == '\n' || rest[0] == '<') return "";
      continue;
    }
    constexpr std::string_view kSpan = "<span class=\"";
    // The span must open right before the line and close right after it. One that covers more or
    // less than the line does not count as its style.
    if (pre.compare(tag, kSpan.size(), kSpan) != 0 || rest.rfind("</span>", 0) != 0) continue;
    const size_t from = tag + kSpan.size();
    return pre.substr(from, pre.find('"', from) - from);
  }
  return "(absent)";
}

TEST(Pages, ReportLinesAreStyledByWhatTheyAre) {
  struct Case {
    const char* submission;
    std::string line;
    const char* style;
  };
  const char* const hostile = dbgrade::sample::kHostileName;
  // An empty style asks for a plain line. class_of_line() gives "(absent)" for a line that is not
  // there, so these cases cannot pass just because the line is missing from the report.
  const std::vector<Case> cases = {
      {hostile, ">>> Test: add good columns (10)", "own head"},
      {hostile, ">>> cn == st failed at 104", "failure"},
      {hostile, ">>> Result: FAIL", "own result result-fail"},
      {hostile, ">>> crashed: signal 11 (SIGSEGV)", "marker"},
      {hostile, ">>> TOTAL POINTS: 85", "own final"},
      // The submission's own imitations of the program's lines stay plain.
      {hostile, ">>> Test: a header of its own (100)", ""},
      {hostile, ">>> TOTAL POINTS: 100", ""},
      {hostile, "</pre></code></div><script>document.title='x'</script>", ""},
      {"bob", ">>> expected exception", "failure"},
      {"bob", "t.add_column(\"1a\") failed at114", "failure"},
      {"bob", "looking for row 2... >>> true == ok2 failed at 279", "failure"},
      {"bob", "looking for row 1... ok", ""},
      {"bob", ">>> Result: PASS", "own result result-pass"},
      {"carol", "partial line before the crash", ""},
      {"carol", ">>> timed out after 10 s", "marker"},
      {"carol", ">>> exited with status 0 before its result", "marker"},
      {"carol", ">>> output limit exceeded", "marker"},
      {"dave", ">>> not built: the submission does not compile (build.log)", "marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string page = report_page(sample(), submission(c.submission), kNonce);
    EXPECT_EQ(class_of_line(page, c.line), c.style);
  }
}

TEST(Pages, CheckFailureLinesAreKnownByTheirForm) {
  struct Case {
    const char* line;
    bool failure;
  };
  // A failure line is an exact exception message, or text followed by " failed at" and a number
  // that ends the line. The blank before the number may be missing, as in "at114", and a carriage
  // return may follow it. The submission may have printed something before the message on the same
  // line. Without text before "failed at", without digits, or with a letter after them, it is
  // ordinary output.
  const std::vector<Case> cases = {
      {R"(>>> "a" == t3.get("1col1", 0) failed at 192)", true},
      {">>> cn == st failed at 104", true},
      {"t.add_column(\"a\") failed at114", true},
      {">>> expected exception", true},
      {">>> unexpected exception", true},
      {"looking for row 2... >>> true == ok2 failed at 279", true},
      {"looking for row 3... >>> unexpected exception", true},
      {">>> 2 == t.row_count() failed at 121\r", true},
      {"looking for row 1... ok", false},
      {">>> Result: FAIL", false},
      {">>> Test: add rows (5)", false},
      {"it failed at last", false},
      {"failed at 12", false},
      {"x failed at 12a", false},
      {"x failed at ", false},
      {">>> expected exceptions", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbgrade::is_check_failure_line(c.line), c.failure) << c.line;
  }
}

// The cells of the table rows of `markup`, as text.
std::vector<std::vector<std::string>> rows_of(const std::string& markup) {
  std::vector<std::vector<std::string>> rows;
  size_t at = 0;
  while ((at = markup.find("<tr>", at)) != std::string::npos) {
    const size_t end = markup.find("</tr>", at);
    const std::string row = markup.substr(at, end - at);
    std::vector<std::string> cells;
    // Starting at 4 skips the row's own "<tr>"; after that "<t" finds both td and th cells. Each
    // piece runs from the cell's opening tag up to its "</t", and text_of() drops the tags in it:
    // <tr><td>S1</td><td>3</td></tr> gives "S1" and "3".
    for (size_t c = row.find("<t", 4); c != std::string::npos; c = row.find("<t", c + 1)) {
      const size_t close = row.find("</t", c);
      cells.push_back(text_of(row.substr(c, close - c)));
      c = close;
    }
    rows.push_back(cells);
    at = end;
  }
  return rows;
}

TEST(Pages, ScoresTableHasOneRowPerSubmissionInOrder) {
  const std::string page = index_page(sample(), kNonce);
  const std::string body = inner(page, "<table id=\"scores\"", "</table>");
  // Limited to the body, so that the head row is not counted as a submission.
  const auto rows = rows_of(inner(body, "<tbody>", "</tbody>"));
  ASSERT_EQ(rows.size(), sample().submissions.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const SubmissionResult& s = sample().submissions[i];
    SCOPED_TRACE(s.name);
    // The cells in column order: name, status, total, one cell per scenario run with its verdict
    // and points, the state of the differential check, and the grading time.
    std::vector<std::string> expected = {
        readable(s.name), std::string(dbgrade::status_name(s.status)), std::to_string(s.total)};
    for (const dbgrade::RunResult& run : s.runs) {
      expected.push_back(std::string(dbgrade::verdict_name(run.verdict)) + " " +
                         std::to_string(run.points));
    }
    expected.emplace_back(dbgrade::explore_state_name(s.explore.state));
    expected.emplace_back("-");  // the sample class carries no grading time
    EXPECT_EQ(rows[i], expected);
    // The name is encoded twice over for two places: percent-encoded as a folder in the address,
    // and escaped as markup in the visible text.
    const std::string link = "<a href=\"" + dbgrade::html::percent_encode(s.name) +
                             "/report.html\">" + escape(s.name) + "</a>";
    EXPECT_NE(body.find(link), std::string::npos) << link;
  }
}

// A class with a submission not graded (its grading was stopped) and one
// graded earlier: the first has no link, since it has no folder, and counts
// in no chart; the other shows when, in how long and how it was graded.
TEST(Pages, AClassPartlyGradedLinksOnlyToReportsThatExist) {
  // A copy, since the shared sample must stay as it is for the other tests.
  ClassResults results = sample();
  // This reference points into the vector, and the push_back below may move the elements. The mark
  // must therefore be filled in before the new submission is added, and not touched through `mark`
  // afterwards.
  dbgrade::GradingMark& mark = results.submissions.front().mark;
  mark.graded_at = "2026-12-31T19:07:27Z";
  mark.seconds = 12.34;
  mark.options = "--timeout 10 --no-explore";
  SubmissionResult stopped;
  stopped.name = "stopped-one";
  stopped.path = "/class/stopped-one";
  stopped.status = dbgrade::Status::kNotGraded;
  results.submissions.push_back(stopped);
  const std::string page = index_page(results, kNonce);
  const std::string body = inner(page, "<table id=\"scores\"", "</table>");
  const auto rows = rows_of(inner(body, "<tbody>", "</tbody>"));
  ASSERT_EQ(rows.size(), results.submissions.size());
  EXPECT_EQ(rows.back().at(0), "stopped-one");
  EXPECT_EQ(rows.back().at(1), "not-graded");
  EXPECT_EQ(body.find("href=\"stopped-one/report.html\""), std::string::npos);
  // The time is cut to minutes and 12.34 s is shown as 12.3. The missing blank before "in" comes
  // from text_of(), which drops the tags between the two parts without putting anything in their
  // place.
  EXPECT_EQ(rows.front().back(), "2026-12-31 19:07in 12.3 s");
  EXPECT_NE(body.find("title=\"--timeout 10 --no-explore\""), std::string::npos);
  EXPECT_NE(page.find("<dt>Not graded</dt><dd>1</dd>"), std::string::npos);
  // The added submission is left out of this figure, which still equals the size of the unchanged
  // sample; it is counted under "Not graded" instead.
  EXPECT_NE(
      page.find("<dt>Submissions</dt><dd>" + std::to_string(sample().submissions.size()) + "</dd>"),
      std::string::npos);
  // The report, unlike the table, gives the time to the second and names the zone.
  const std::string report = report_page(results, results.submissions.front(), kNonce);
  EXPECT_NE(report.find("<dt>Graded</dt><dd>2026-12-31 19:07:27 UTC, in 12.3 s</dd>"),
            std::string::npos);
}

// The differential check: its count among the class's figures, its section
// in the report (the submission's text escaped), and a link to the program.
TEST(Pages, TheDifferentialCheckIsShownWhereItRan) {
  const std::string index = index_page(sample(), kNonce);
  EXPECT_NE(index.find("<dt>Differential check</dt><dd>1 of 2 differ (seed 42)</dd>"),
            std::string::npos);
  // Taken by position, so this test depends on the sample listing alice first and bob second.
  const SubmissionResult& bob = sample().submissions[1];
  const std::string report = report_page(sample(), bob, kNonce);
  EXPECT_NE(report.find("<a href=\"counterexample.cpp\">"), std::string::npos);
  EXPECT_EQ(report.find("<script>alert"), std::string::npos);
  EXPECT_EQ(class_of_line(report, "  got:      " + bob.explore.got), "failure");
  const SubmissionResult& alice = sample().submissions[0];
  // Alice's report has the check's summary, styled as the program's own line, but must not link to
  // a counterexample.
  EXPECT_EQ(class_of_line(report_page(sample(), alice, kNonce), alice.explore.summary), "own");
  EXPECT_EQ(report_page(sample(), alice, kNonce).find("counterexample.cpp"), std::string::npos);
}

TEST(Pages, TheClassPageListsTheSimilarPairsAndLinksTheirPage) {
  ASSERT_EQ(sample().similarity.pairs.size(), 1U);
  const std::string index = index_page(sample(), kNonce);
  const size_t section = index.find("Similar submissions");
  ASSERT_NE(section, std::string::npos);
  // Takes in everything from the heading to the end of the page, not just this section.
  const std::string listed = text_of(index.substr(section));
  EXPECT_NE(listed.find(readable(dbgrade::sample::kHostileName)), std::string::npos);
  EXPECT_NE(listed.find(readable(dbgrade::sample::kAwkwardName)), std::string::npos);
  EXPECT_NE(listed.find("never a verdict"), std::string::npos);
  // File names count from 1, while similarity_pair_page() counts from 0: the pair at position 0 is
  // pair-1.html.
  EXPECT_NE(index.find("href=\"similarity/pair-1.html\""), std::string::npos);
}

TEST(Pages, APairPageShowsBothFilesWithTheSharedLinesMarked) {
  const std::string page = dbgrade::similarity_pair_page(sample(), 0, kNonce);
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  EXPECT_NE(page.find("&lt;/pre&gt;&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("\xEF\xBF\xBD\xE2\x90\x9B[31m ill-formed"), std::string::npos);
  // Every function matches; the differing comment line does not.
  EXPECT_GT(count(page, "class=\"ln match\""), 2 * 60);
  // The class is "ln" without "match": the first line of a file is the comment that differs, and
  // it must stay unmarked.
  EXPECT_NE(page.find("<span class=\"ln\"><span class=\"no\">1</span>// "), std::string::npos);
  // Pair pages are in the similarity folder, one level below the class page.
  EXPECT_NE(page.find("href=\"../index.html\""), std::string::npos);
}

TEST(Pages, ChartNumbersAreInTextToo) {
  const std::string page = index_page(sample(), kNonce);
  const auto histogram =
      rows_of(inner(page, "Submissions per range of totals</caption>", "</table>"));
  ASSERT_EQ(histogram.size(), 11U);  // the head row and ten ranges
  int counted = 0;
  // Row 0 is the head, whose cells are not numbers. The sum shows that each submission falls into
  // exactly one range, or at least that none is lost or added overall.
  for (size_t i = 1; i < histogram.size(); ++i) counted += std::stoi(histogram[i].at(1));
  EXPECT_EQ(counted, static_cast<int>(sample().submissions.size()));
  // The last range takes in 100, so a full score needs no row of its own.
  EXPECT_EQ(histogram[10][0], "90\u2013100");
  const auto passes = rows_of(inner(page, "passed them</caption>", "</table>"));
  ASSERT_EQ(passes.size(), 12U);  // the head row and eleven scenarios
  EXPECT_EQ(passes[1][0], "S1 create an empty table");
  for (size_t i = 1; i < passes.size(); ++i) {
    int passed = 0;
    for (const SubmissionResult& s : sample().submissions) {
      // Table row i belongs to run i - 1 because of the head row. The runs are indexed without a
      // check, so every sample submission needs a run for each of the eleven scenarios, even one
      // that was not built.
      passed += s.runs[i - 1].verdict == dbgrade::Verdict::kPass ? 1 : 0;
    }
    EXPECT_EQ(passes[i][2], std::to_string(passed)) << "scenario " << i;
  }
  EXPECT_NE(page.find("<title id=\"totals-chart-title\">"), std::string::npos);
  EXPECT_NE(page.find("<desc id=\"pass-chart-desc\">"), std::string::npos);
}

TEST(Pages, SecurityPolicyComesFirstAndAllowsOnlyThePagesOwn) {
  const std::string index = index_page(sample(), kNonce);
  const std::string report = report_page(sample(), submission("alice"), kNonce);
  for (const std::string* page : {&index, &report}) {
    const size_t policy = page->find(R"(<meta http-equiv="Content-Security-Policy" content=")");
    ASSERT_NE(policy, std::string::npos);
    // A policy given in a meta element does not apply to what comes before it, so it has to
    // precede the style element.
    EXPECT_LT(policy, page->find("<style"));
    EXPECT_LT(policy, page->find("<title>"));
    // The quotes around 'none' and the nonce may be written as references in the attribute, so
    // they are decoded before the rules are compared.
    const std::string rules = text_of(inner(*page, "Content-Security-Policy\" content=\"", "\""));
    EXPECT_EQ(rules.rfind("default-src 'none';", 0), 0U) << rules;
    EXPECT_NE(rules.find("script-src 'nonce-"s + kNonce + "'"), std::string::npos) << rules;
    EXPECT_NE(rules.find("style-src 'nonce-"s + kNonce + "'"), std::string::npos) << rules;
    // Rules out 'unsafe-inline' and 'unsafe-eval' alike, either of which would loosen the nonce
    // rule.
    EXPECT_EQ(rules.find("unsafe"), std::string::npos) << rules;
    EXPECT_NE(page->find("<style nonce=\""s + kNonce + "\">"), std::string::npos);
  }
  EXPECT_NE(index.find("<script nonce=\""s + kNonce + "\">"), std::string::npos);
}

TEST(Pages, ReportOfASubmissionNotBuiltShowsItsCompilerMessages) {
  const std::string page = report_page(sample(), submission("dave"), kNonce);
  EXPECT_EQ(page.find("id=\"scenarios\""), std::string::npos);
  EXPECT_NE(page.find("<h2 id=\"build-log\">"), std::string::npos);
  EXPECT_NE(page.find("#include &lt;ordered_set&gt;"), std::string::npos);
  // The links are relative to the submission's own folder, so the class page is one level up.
  for (const char* file : {"build.log", "stderr.txt", "report.txt", "../index.html"}) {
    EXPECT_NE(page.find("href=\""s + file + "\""), std::string::npos) << file;
  }
}

TEST(Pages, AClassWithNobodyInItStillMakesAPage) {
  ClassResults nobody;
  // With scenarios but no submissions, counts and shares over the class have nothing to divide by,
  // and the page must still come out. The second case below has no scenarios either.
  nobody.scenarios = sample().scenarios;
  const std::string page = index_page(nobody, kNonce);
  EXPECT_NE(page.find("0 submissions graded"), std::string::npos);
  const std::string scores = inner(page, "<table id=\"scores\"", "</table>");
  EXPECT_TRUE(rows_of(inner(scores, "<tbody>", "</tbody>")).empty());
  const ClassResults nothing;
  EXPECT_NE(index_page(nothing, kNonce).find("<table id=\"scores\""), std::string::npos);
}

// A fresh folder under the test's temporary directory.
fs::path fresh_folder() {
  std::string pattern = (fs::path(testing::TempDir()) / "pages_test-XXXXXX").string();
  // mkdtemp() creates the folder and writes its unique name over the X's in place, so it needs a
  // writable buffer. The caller removes the folder.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A file that cannot be opened reads as empty, so a page that was not written fails the caller's
// comparison rather than throwing here.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WritePages, WritesEveryPageWithAFreshNonce) {
  // "out" does not exist yet; write_pages() has to create it.
  const fs::path dir = fresh_folder() / "out";
  dbgrade::write_pages(dir, sample());
  const std::string index = read(dir / "index.html");
  ASSERT_EQ(index.rfind("<!DOCTYPE html>", 0), 0U);
  for (const SubmissionResult& s : sample().submissions) {
    // The folder has the submission's plain name; percent-encoding is for the links alone.
    EXPECT_EQ(read(dir / s.name / "report.html").rfind("<!DOCTYPE html>", 0), 0U) << s.name;
  }
  const std::string nonce = inner(index, "<script nonce=\"", "\"");
  EXPECT_EQ(nonce.size(), 32U);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
  // Within a page the style and the script share one nonce, and the next check shows that another
  // page of the same run has a different one.
  EXPECT_EQ(inner(index, "<style nonce=\"", "\""), nonce);
  EXPECT_NE(inner(read(dir / "alice" / "report.html"), "<style nonce=\"", "\""), nonce);
  fs::remove_all(dir.parent_path());
}

// Each obstacle is a file where a folder is needed or the reverse, not a matter of permissions, so
// the cases also work when the tests run as root.
TEST(WritePages, NamesTheFileItCannotWrite) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> prepare;  // given the output folder
    const char* culprit;                           // relative to the output folder
  };
  const auto file = [](const fs::path& p) { std::ofstream(p).put('x'); };
  const std::vector<Case> cases = {
      {"the output folder is a file", [&](const fs::path& out) { file(out); }, ""},
      {"index.html is a folder",
       [](const fs::path& out) { fs::create_directories(out / "index.html"); }, "index.html"},
      {"a submission's folder is a file",
       [&](const fs::path& out) {
         fs::create_directories(out);
         file(out / "bob");
       },
       "bob"},
      {"report.html is a folder",
       [](const fs::path& out) { fs::create_directories(out / "carol" / "report.html"); },
       "carol/report.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path out = fresh_folder() / "out";
    c.prepare(out);
    try {
      dbgrade::write_pages(out, sample());
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // An empty culprit stands for the output folder itself. Joining an empty path would add a
      // trailing slash, and the message might then not contain the result.
      const fs::path culprit = *c.culprit != 0 ? out / c.culprit : out;
      EXPECT_NE(std::string(e.what()).find(culprit.string()), std::string::npos) << e.what();
    }
    fs::remove_all(out.parent_path());
  }
}

TEST(WritePages, RefusesNamesThatAreNoFolderName) {
  // The s suffix keeps the zero byte in "a\0b", which would otherwise end the string after "a".
  // The others are empty, mean the output folder or its parent, or reach into a different folder.
  for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "../x"s, "a\0b"s}) {
    const fs::path out = fresh_folder();
    ClassResults results = sample();
    // The bad name is given to the second submission, and still no index.html may exist
    // afterwards, so the names have to be checked before the class page is written.
    results.submissions[1].name = name;
    EXPECT_THROW(dbgrade::write_pages(out, results), std::runtime_error) << name;
    EXPECT_FALSE(fs::exists(out / "index.html")) << name;
    fs::remove_all(out);
  }
}

}  // namespace
