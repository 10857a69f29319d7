// The HTML pages of a graded folder, opened in headless Chromium. The DOM
// of each page once its own script ran must hold every score of scores.csv,
// and the page titles must be the pages' own (a submission's script, had it
// run, would have changed them). Clicks on the scores table's headings must
// sort it; at a phone's width neither page may be wider than the screen.
// Screenshots of both pages at a desktop and a phone width are written for a
// person to look at.
//
//   dbtable_pages_browser_test --graded-dir=DIR [--screenshots=DIR] [--report=NAME]
//
// DBTABLE_GRADED_DIR, DBTABLE_SCREENSHOT_DIR and DBTABLE_REPORT stand in for
// the options. The report opened is NAME's, by default that of the first
// submission whose name holds a character HTML treats specially, else the
// first. Chromium is DBTABLE_CHROMIUM, else chromium or chromium-browser on
// PATH; without one the program exits 77 (skipped), unless
// DBTABLE_REQUIRE_BROWSER=1, when it fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chromium.h"
#include "model/results.h"
#include "text/html.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::html::readable;

constexpr int kSkipped = 77;
constexpr int kDesktopWidth = 1280;
constexpr int kDesktopHeight = 900;
constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;
constexpr int kScenarioColumns = 3;  // Submission, Status, Total come first

struct Options {
  fs::path graded_dir;
  fs::path screenshots = "screenshots";
  std::string report;
  std::string chromium;
};
Options options;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

std::string env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread
  return value != nullptr ? value : "";
}

bool executable(const fs::path& path) {
  return !path.empty() && fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file: URL of `path`, every component percent-encoded.
std::string file_url(const fs::path& path) {
  std::string url = "file://";
  for (const fs::path& part : fs::absolute(path).lexically_normal().relative_path()) {
    url += '/';  // not "/" + ...: a false -Wrestrict in g++ 12 at -O3 (GCC bug 105651)
    url += dbgrade::html::percent_encode(part.string());
  }
  return url;
}

dbgrade::browser::Chromium& browser() {
  static dbgrade::browser::Chromium chromium(options.chromium,
                                             options.screenshots / "chromium.log");
  return chromium;
}

// The DOM of `url` at a desktop's width, once it has loaded.
std::string dom_of(const std::string& url) {
  browser().open(url, kDesktopWidth, kDesktopHeight, false);
  return browser().dom();
}

// ---- reading the DOM that Chromium serialises ----

// The end of the tag that starts at `at` (one past its '>'); quoted attribute
// values may hold '>'.
size_t tag_end(std::string_view s, size_t at) {
  char quote = 0;
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (quote != 0) {
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == '>') {
      return i + 1;
    }
  }
  return s.size();
}

void append_utf8(std::string& out, unsigned long code) {
  constexpr unsigned long kOne = 0x80;
  constexpr unsigned long kTwo = 0x800;
  constexpr unsigned long kThree = 0x10000;
  if (code < kOne) {
    out += static_cast<char>(code);
  } else if (code < kTwo) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < kThree) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Character references decoded: the named ones a serialiser writes, and
// numeric ones.
std::string decode(std::string_view s) {
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t semicolon = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    if (semicolon == std::string_view::npos || semicolon - i > 10) {
      out += s[i];
      continue;
    }
    const std::string_view name = s.substr(i + 1, semicolon - i - 1);
    if (const auto named = kNamed.find(name); named != kNamed.end()) {
      out += named->second;
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      append_utf8(out, std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10));
    } else {
      out += s.substr(i, semicolon + 1 - i);
    }
    i = semicolon;
  }
  return out;
}

// The text of `markup`: tags dropped, references decoded.
std::string text_of(std::string_view markup) {
  std::string raw;
  for (size_t i = 0; i < markup.size();) {
    if (markup[i] == '<') {
      i = tag_end(markup, i);
    } else {
      raw += markup[i++];
    }
  }
  return decode(raw);
}

// One element found in serialised markup: its start tag and its content.
struct Found {
  std::string start_tag;
  std::string content;
};

bool is_start_of(std::string_view s, size_t at, std::string_view name) {
  if (s.compare(at + 1, name.size(), name) != 0) return false;
  const size_t after = at + 1 + name.size();
  return after < s.size() && (s[after] == ' ' || s[after] == '>');
}

// The elements `name` of `markup` whose start tag holds `with` (any when
// empty), in order; elements of that name must not nest.
std::vector<Found> elements(std::string_view markup, std::string_view name,
                            std::string_view with = "") {
  std::vector<Found> found;
  const std::string close = "</" + std::string(name) + ">";
  for (size_t at = markup.find('<'); at != std::string_view::npos; at = markup.find('<', at + 1)) {
    if (!is_start_of(markup, at, name)) continue;
    const size_t content = tag_end(markup, at);
    const size_t end = std::min(markup.find(close, content), markup.size());
    Found f{std::string(markup.substr(at, content - at)),
            std::string(markup.substr(content, end - content))};
    if (with.empty() || f.start_tag.find(with) != std::string::npos) found.push_back(std::move(f));
    at = end;
  }
  return found;
}

// The value of `attribute` in a start tag, decoded; nullopt when absent.
std::optional<std::string> attribute(const std::string& start_tag, const std::string& attribute) {
  const std::string key = " " + attribute + "=\"";
  const size_t at = start_tag.find(key);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + key.size();
  return decode(std::string_view(start_tag).substr(from, start_tag.find('"', from) - from));
}

size_t count_of(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

struct Cell {
  std::string start_tag;
  std::string markup;
  std::string text;
};

// The cells (th and td) of each row of `rows_markup`.
std::vector<std::vector<Cell>> table_rows(std::string_view rows_markup) {
  std::vector<std::vector<Cell>> rows;
  for (const Found& row : elements(rows_markup, "tr")) {
    std::vector<Cell> cells;
    const std::string_view r = row.content;
    for (size_t at = r.find('<'); at != std::string_view::npos; at = r.find('<', at + 1)) {
      const bool th = is_start_of(r, at, "th");
      if (!th && !is_start_of(r, at, "td")) continue;
      const size_t content = tag_end(r, at);
      const size_t end = std::min(r.find(th ? "</th>" : "</td>", content), r.size());
      const std::string inner(r.substr(content, end - content));
      cells.push_back({std::string(r.substr(at, content - at)), inner, text_of(inner)});
      at = end;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() &&
        std::isxdigit(static_cast<unsigned char>(s[i + 1])) != 0 &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])) != 0) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- scores.csv ----

using Row = std::vector<std::string>;

// RFC 4180: quoted fields may hold commas, doubled quotes and line ends;
// lines end with CRLF or LF.
std::vector<Row> parse_csv(const std::string& text) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  bool quoted = false;
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      continue;
    }
    any = true;
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      any = false;
    } else {
      field += c;
    }
  }
  if (any) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Scores {
  Row header;
  std::vector<Row> rows;  // submission, status, total, s1, s2, ...
};

const Scores& scores() {
  static const Scores s = [] {
    std::vector<Row> rows = parse_csv(read(options.graded_dir / "scores.csv"));
    if (rows.empty()) throw std::runtime_error("scores.csv is empty");
    Scores parsed{rows.front(), {rows.begin() + 1, rows.end()}};
    return parsed;
  }();
  return s;
}

// The differential check's column comes after the scenarios', then when,
// in how long and how each submission was graded (the page shows these in
// one column).
constexpr int kCheckColumns = 1;
constexpr int kMarkColumns = 4;
constexpr int kPageMarkColumns = 1;

size_t scenario_count() {
  return scores().header.size() - kScenarioColumns - kCheckColumns - kMarkColumns;
}

// The differential check's column in scores.csv and on the page.
size_t check_column() {
  return kScenarioColumns + scenario_count();
}

// ---- the pages ----

// The scores table's part `part` ("thead" or "tbody") in `dom`.
std::string scores_part(const std::string& dom, const char* part) {
  const auto tables = elements(dom, "table", "id=\"scores\"");
  if (tables.empty()) return "";
  const auto parts = elements(tables[0].content, part);
  return parts.empty() ? "" : parts[0].content;
}

std::vector<std::vector<Cell>> score_rows(const std::string& dom) {
  return table_rows(scores_part(dom, "tbody"));
}

std::vector<Found> score_headings(const std::string& dom) {
  return elements(scores_part(dom, "thead"), "th");
}

const std::string kIndexTitle = "Class results \u2014 dbtable-grade";

std::string report_title(const std::string& name) {
  return readable(name) + " \u2014 dbtable-grade report";
}

const std::string& index_dom() {
  static const std::string dom = dom_of(file_url(options.graded_dir / "index.html"));
  return dom;
}

const std::string& report_name() {
  static const std::string name = [] {
    if (!options.report.empty()) return options.report;
    for (const Row& row : scores().rows) {
      if (row[0].find_first_of("<>&\"'") != std::string::npos) return row[0];
    }
    if (scores().rows.empty()) throw std::runtime_error("scores.csv lists no submission");
    return scores().rows[0].at(0);
  }();
  return name;
}

// The report page as the index page links to it.
std::string report_url() {
  const std::string index = file_url(options.graded_dir / "index.html");
  const std::string base = index.substr(0, index.rfind('/') + 1);
  for (const auto& row : score_rows(index_dom())) {
    if (row.at(0).text != readable(report_name())) continue;
    const auto links = elements(row.at(0).markup, "a");
    if (links.empty()) break;
    return base + attribute(links[0].start_tag, "href").value_or("");
  }
  throw std::runtime_error("no link to the report of " + report_name());
}

const std::string& report_dom() {
  static const std::string dom = dom_of(report_url());
  return dom;
}

std::string title_of(const std::string& dom) {
  const auto titles = elements(dom, "title");
  return titles.empty() ? "(no title)" : text_of(titles[0].content);
}

// The number at the end of a scenario cell's text ("FAIL 0" -> "0").
std::string points_of(const std::string& cell_text) {
  const size_t blank = cell_text.find_last_of(' ');
  return blank == std::string::npos ? cell_text : cell_text.substr(blank + 1);
}

std::string verdict_of(const std::string& cell_text) {
  return cell_text.substr(0, cell_text.find(' '));
}

TEST(ClassPage, HoldsEveryRowOfScoresCsvInOrder) {
  std::set<std::string> verdicts;
  for (const auto v : {dbgrade::Verdict::kPass, dbgrade::Verdict::kFail, dbgrade::Verdict::kCrash,
                       dbgrade::Verdict::kExit, dbgrade::Verdict::kTimeout,
                       dbgrade::Verdict::kOutputLimit, dbgrade::Verdict::kNotBuilt}) {
    verdicts.emplace(dbgrade::verdict_name(v));
  }
  const auto rows = score_rows(index_dom());
  ASSERT_EQ(rows.size(), scores().rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& csv = scores().rows[i];
    SCOPED_TRACE("row " + std::to_string(i + 1) + " of scores.csv: " + csv.at(0));
    ASSERT_EQ(csv.size(), scores().header.size());
    ASSERT_EQ(rows[i].size(), check_column() + kCheckColumns + kPageMarkColumns);
    EXPECT_EQ(rows[i][0].text, readable(csv[0]));
    EXPECT_EQ(rows[i][1].text, csv[1]);
    EXPECT_EQ(rows[i][2].text, csv[2]);
    EXPECT_EQ(scores().header.at(check_column()), "explore");
    EXPECT_EQ(rows[i].at(check_column()).text, csv.at(check_column()));
    for (size_t s = kScenarioColumns; s < check_column(); ++s) {
      const std::string& cell = rows[i][s].text;
      EXPECT_EQ(points_of(cell), csv[s]) << scores().header[s];
      EXPECT_EQ(verdicts.count(verdict_of(cell)), 1U) << cell;
      EXPECT_EQ(verdict_of(cell) == "PASS", csv[s] != "0") << scores().header[s] << ": " << cell;
    }
  }
}

TEST(ClassPage, ChartNumbersAgreeWithScoresCsv) {
  const std::string& dom = index_dom();
  const auto charts = elements(dom, "svg");
  ASSERT_EQ(charts.size(), 2U);
  for (const Found& chart : charts) {
    EXPECT_FALSE(elements(chart.content, "title").empty());
    EXPECT_FALSE(elements(chart.content, "desc").empty());
    EXPECT_EQ(attribute(chart.start_tag, "role"), "img");
  }
  const auto tables = elements(dom, "table", "class=\"data\"");
  ASSERT_EQ(tables.size(), 2U);
  // The histogram's numbers: a range "a–b" and its count in each row.
  const auto bins = table_rows(elements(tables[0].content, "tbody").at(0).content);
  ASSERT_FALSE(bins.empty());
  int all = 0;
  for (const auto& bin : bins) {
    const std::string& range = bin.at(0).text;
    const size_t dash = range.find("\u2013");
    ASSERT_NE(dash, std::string::npos) << range;
    const int low = std::stoi(range.substr(0, dash));
    const int high = std::stoi(range.substr(dash + 3));
    int count = 0;
    for (const Row& row : scores().rows) {
      const int total = std::stoi(row.at(2));
      count += total >= low && total <= high ? 1 : 0;
    }
    EXPECT_EQ(bin.at(1).text, std::to_string(count)) << range;
    all += count;
  }
  EXPECT_EQ(all, static_cast<int>(scores().rows.size())) << "the ranges miss some totals";
  // Each scenario's passes: the submissions that earned its points.
  const auto passes = table_rows(elements(tables[1].content, "tbody").at(0).content);
  ASSERT_EQ(passes.size(), scenario_count());
  for (size_t s = 0; s < passes.size(); ++s) {
    int passed = 0;
    for (const Row& row : scores().rows) passed += row.at(kScenarioColumns + s) != "0" ? 1 : 0;
    EXPECT_EQ(passes[s].at(2).text, std::to_string(passed)) << passes[s].at(0).text;
  }
}

TEST(ClassPage, RunsItsOwnScriptAndNoOther) {
  const std::string& dom = index_dom();
  EXPECT_EQ(title_of(dom), kIndexTitle);
  EXPECT_EQ(count_of(dom, "<script"), 1U);
  for (const char* tag : {"<img", "<iframe", "<object", "<embed", "<svg onload"}) {
    EXPECT_EQ(count_of(dom, tag), 0U) << tag;
  }
  // The page's own script ran: the sort hint shows, each heading is a button.
  const auto hints = elements(dom, "p", "id=\"sort-hint\"");
  ASSERT_EQ(hints.size(), 1U);
  EXPECT_FALSE(attribute(hints[0].start_tag, "hidden").has_value());
  const auto heads = score_headings(dom);
  ASSERT_EQ(heads.size(), check_column() + kCheckColumns + kPageMarkColumns);
  for (const Found& head : heads) EXPECT_EQ(head.content.rfind("<button", 0), 0U) << head.content;
}

TEST(ClassPage, EachNameLinksToItsReport) {
  const auto rows = score_rows(index_dom());
  ASSERT_EQ(rows.size(), scores().rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& name = scores().rows[i].at(0);
    const auto links = elements(rows[i].at(0).markup, "a");
    ASSERT_EQ(links.size(), 1U) << name;
    const std::string href = attribute(links[0].start_tag, "href").value_or("");
    EXPECT_EQ(percent_decode(href), name + "/report.html") << href;
    EXPECT_TRUE(fs::is_regular_file(options.graded_dir / name / "report.html")) << name;
  }
}

TEST(ReportPage, ShowsReportTxtAndRunsNoScript) {
  const std::string& dom = report_dom();
  const std::string& name = report_name();
  EXPECT_EQ(title_of(dom), report_title(name));
  EXPECT_EQ(count_of(dom, "<script"), 0U);
  EXPECT_EQ(count_of(dom, "<img"), 0U);
  const auto report = elements(dom, "pre", "class=\"report\"");
  ASSERT_EQ(report.size(), 1U);
  EXPECT_EQ(text_of(report[0].content), readable(read(options.graded_dir / name / "report.txt")));
  std::set<std::string> links;
  for (const Found& a : elements(dom, "a"))
    links.insert(attribute(a.start_tag, "href").value_or(""));
  for (const char* file : {"build.log", "stderr.txt", "report.txt"}) {
    EXPECT_EQ(links.count(file), 1U) << file;
    EXPECT_TRUE(fs::is_regular_file(options.graded_dir / name / file)) << file;
  }
  EXPECT_EQ(links.count("../index.html"), 1U);
}

struct SortCase {
  const char* label;
  size_t column;  // 0 Submission, 2 Total, 3 + n scenario n + 1
  int clicks;
  const char* sort;  // the heading's aria-sort afterwards; "" for none
};

void PrintTo(const SortCase& c, std::ostream* out) {
  *out << c.label;
}

class Sorting : public testing::TestWithParam<SortCase> {};

TEST_P(Sorting, AClickOnAHeadingSortsTheRows) {
  const SortCase& c = GetParam();
  browser().open(file_url(options.graded_dir / "index.html"), kDesktopWidth, kDesktopHeight, false);
  browser().evaluate("var b = document.querySelectorAll('#scores thead th')[" +
                     std::to_string(c.column) + "].querySelector('button'); for (var i = 0; i < " +
                     std::to_string(c.clicks) + "; ++i) b.click(); 'clicked'");
  const std::string dom = browser().dom();
  const auto heads = score_headings(dom);
  ASSERT_GT(heads.size(), c.column);
  for (size_t h = 0; h < heads.size(); ++h) {
    const auto sort = attribute(heads[h].start_tag, "aria-sort");
    EXPECT_EQ(sort.value_or(""), h == c.column ? c.sort : "") << "heading " << h;
  }
  // The rows in the order expected: numbers compared as numbers, and rows
  // that compare equal kept in the order graded.
  const std::vector<Row>& csv = scores().rows;
  const auto rows = score_rows(dom);
  ASSERT_EQ(rows.size(), csv.size());
  const std::string sort = c.sort;
  if (!sort.empty() && c.column == 0) {
    // By name, in the browser's collation: the same rows, and names of
    // plain lower-case letters in alphabetical order.
    std::multiset<std::string> shown;
    std::vector<std::string> plain;
    for (const auto& row : rows) {
      shown.insert(row.at(0).text);
      if (row.at(0).text.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
        plain.push_back(row.at(0).text);
      }
    }
    std::multiset<std::string> names;
    for (const Row& row : csv) names.insert(readable(row.at(0)));
    EXPECT_EQ(shown, names);
    EXPECT_GT(plain.size(), 1U) << "no names to compare";
    EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end()));
    return;
  }
  std::vector<size_t> expected(csv.size());
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  if (!sort.empty()) {
    const auto key = [&](size_t i) { return std::stoi(csv[i].at(c.column)); };
    std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
      return sort == "ascending" ? key(a) < key(b) : key(a) > key(b);
    });
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at(0).text, readable(csv[expected[i]].at(0))) << "row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(ClassPage, Sorting,
                         testing::Values(SortCase{"totals ascending", 2, 1, "ascending"},
                                         SortCase{"totals descending", 2, 2, "descending"},
                                         SortCase{"back to the order graded", 2, 3, ""},
                                         SortCase{"one scenario's points descending",
                                                  kScenarioColumns + 8, 2, "descending"},
                                         SortCase{"names ascending", 0, 1, "ascending"}),
                         [](const testing::TestParamInfo<SortCase>& info) {
                           std::string name = info.param.label;
                           for (char& ch : name)
                             ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           return name;
                         });

std::vector<std::string> both_pages() {
  return {file_url(options.graded_dir / "index.html"), report_url()};
}

// At a phone's width the page is no wider than the screen: wide tables and
// reports scroll inside their own boxes.
TEST(BothPages, FitAPhonesWidth) {
  for (const std::string& url : both_pages()) {
    SCOPED_TRACE(url);
    browser().open(url, kPhoneWidth, kPhoneHeight, true);
    EXPECT_EQ(browser().evaluate("String(window.innerWidth)"), std::to_string(kPhoneWidth));
    const int page_width =
        std::stoi(browser().evaluate("String(document.documentElement.scrollWidth)"));
    EXPECT_LE(page_width, kPhoneWidth);
  }
}

// PNG's signature, then the IHDR chunk: width and height, big-endian.
std::pair<int, int> png_size(const std::string& png) {
  constexpr size_t kIhdrEnd = 24;
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";
  if (png.size() < kIhdrEnd || png.compare(0, kSignature.size(), kSignature) != 0) return {0, 0};
  const auto word = [&](size_t at) {
    int v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {word(16), word(20)};
}

// Whole pages, for a person to look at.
TEST(BothPages, ScreenshotsAtDesktopAndPhoneWidths) {
  fs::create_directories(options.screenshots);
  const std::vector<std::string> urls = both_pages();
  struct Shot {
    const char* file;
    size_t page;
    int width;
    bool phone;
  };
  const std::vector<Shot> shots = {{"index-desktop.png", 0, kDesktopWidth, false},
                                   {"index-phone.png", 0, kPhoneWidth, true},
                                   {"report-desktop.png", 1, kDesktopWidth, false},
                                   {"report-phone.png", 1, kPhoneWidth, true}};
  for (const Shot& shot : shots) {
    const fs::path png = fs::absolute(options.screenshots / shot.file);
    fs::remove(png);
    browser().open(urls[shot.page], shot.width, shot.phone ? kPhoneHeight : kDesktopHeight,
                   shot.phone);
    browser().screenshot(png);
    ASSERT_TRUE(fs::is_regular_file(png)) << png;
    const auto [width, height] = png_size(read(png));
    EXPECT_EQ(width, shot.width) << png;
    EXPECT_GT(height, 0) << png;
    std::cout << "screenshot: " << png.string() << "\n";
  }
}

std::string option(int argc, char** argv, const std::string& flag, const char* variable) {
  const std::string prefix = "--" + flag + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind(prefix, 0) == 0) return std::string(arg.substr(prefix.size()));
  }
  return env(variable);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  options.graded_dir = option(argc, argv, "graded-dir", "DBTABLE_GRADED_DIR");
  const std::string shots = option(argc, argv, "screenshots", "DBTABLE_SCREENSHOT_DIR");
  if (!shots.empty()) options.screenshots = shots;
  options.report = option(argc, argv, "report", "DBTABLE_REPORT");
  if (options.graded_dir.empty()) {
    std::cerr << "usage: " << argv[0]
              << " --graded-dir=DIR [--screenshots=DIR] [--report=NAME]\n"
                 "  (or DBTABLE_GRADED_DIR, DBTABLE_SCREENSHOT_DIR, DBTABLE_REPORT)\n";
    return 2;
  }
  if (!fs::is_regular_file(options.graded_dir / "scores.csv")) {
    std::cerr << "no scores.csv in " << options.graded_dir << "\n";
    return 1;
  }
  options.chromium = dbgrade::browser::find_chromium();
  signal(SIGPIPE, SIG_IGN);  // a browser that dies shows as a failed write
  if (options.chromium.empty()) {
    if (env("DBTABLE_REQUIRE_BROWSER") == "1") {
      std::cerr << "no chromium on PATH, and DBTABLE_REQUIRE_BROWSER=1 asks for one\n";
      return 1;
    }
    std::cerr << "no chromium on PATH (or DBTABLE_CHROMIUM): skipped\n";
    return kSkipped;
  }
  if (!executable(options.chromium)) {
    std::cerr << "DBTABLE_CHROMIUM=" << options.chromium << " is no executable file\n";
    return 1;
  }
  fs::create_directories(options.screenshots);
  std::cout << "chromium: " << options.chromium
            << "\ngraded folder: " << options.graded_dir.string()
            << "\nreport opened: " << report_name() << "\n";
  return RUN_ALL_TESTS();
}
