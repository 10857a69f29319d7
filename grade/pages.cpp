/*
 * Builds the HTML pages of a grading: one index with charts and a sortable score table, and one
 * report per submission. write_pages checks the folder names, then has index_page and report_page
 * each build a whole page as a string and writes it to disk. The helpers between them all append
 * to one Writer, whose open elements form a stack, so each open must meet its close in the right
 * order. Style and script are inlined and carry the page's nonce, which must be the one its
 * security policy names. Ids and class names tie the markup to the style sheet, the sort script
 * and the links within a page, so they have to change together.
 */
#include "pages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "charts.h"
#include "html.h"
#include "report.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;
using html::Writer;

// clang-format off
constexpr std::string_view kStyle = R"css(
:root{color-scheme:light;--ink:#1d232a;--muted:#55606c;--line:#d6dce2;--bg:#f5f6f8;--card:#fff;--accent:#1f5fa8}
*{box-sizing:border-box}
body{margin:0;padding-bottom:32px;font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:var(--ink);background:var(--bg)}
header,main,nav{max-width:1240px;margin:0 auto;padding:0 16px}
nav{padding-top:12px}
h1{font-size:1.6rem;line-height:1.25;margin:16px 0 6px;overflow-wrap:anywhere}
h2{font-size:1.2rem;margin:28px 0 10px}
a{color:var(--accent)}
a:focus-visible,button:focus-visible,.scroll:focus-visible{outline:3px solid #f0a500;outline-offset:2px}
.lede{color:var(--muted);margin:0 0 12px}
.figures{display:flex;flex-wrap:wrap;gap:8px;margin:0}
.figures div{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:4px 12px;min-width:6.5em}
.figures dt{font-size:.8rem;color:var(--muted)}
.figures dd{margin:0;font-size:1.25rem;font-weight:600;font-variant-numeric:tabular-nums}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,440px),1fr));gap:16px;align-items:start}
figure{margin:0;background:var(--card);border:1px solid var(--line);border-radius:8px;padding:12px;min-width:0}
figcaption{font-weight:600;margin:0 0 4px}
.note{color:var(--muted);font-size:.88rem;margin:0 0 8px}
svg.chart{display:block;width:100%;height:auto;max-width:560px}
.chart text{font-size:13px;fill:#374151}
.chart .axis-title{font-size:13px;font-weight:600;fill:#1d232a}
.chart .value{font-size:12px;fill:#1d232a}
.chart .grid{stroke:#e5e9ee}
.chart .axis{stroke:#5b6470}
.chart .bar{fill:#2f6db5}
.chart .bar.low{fill:#d9822b}
.scroll{position:relative;overflow-x:auto;max-width:100%;background:var(--card);border:1px solid var(--line);border-radius:8px}
figure .scroll{margin-top:10px;border-radius:6px}
.data{font-size:.86rem}
.data th,.data td{padding:3px 6px}
table{border-collapse:collapse;min-width:100%}
caption{text-align:left;padding:8px 10px;color:var(--muted);font-size:.9rem}
.scroll caption{position:sticky;left:0;max-width:calc(100vw - 34px)}
.fit{width:fit-content}
.steps th[scope=row]{white-space:normal}
th,td{padding:4px 7px;border-top:1px solid var(--line);text-align:left;white-space:nowrap;vertical-align:middle}
thead th{background:#eef1f5;font-weight:600;vertical-align:bottom;border-top:0}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
.sub{display:block;font-weight:400;font-size:.75rem;color:var(--muted)}
.sr-only{position:absolute;width:1px;height:1px;margin:-1px;padding:0;border:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
th button{font:inherit;font-weight:600;color:inherit;text-align:inherit;background:none;border:0;padding:0;cursor:pointer}
th button::after{content:" \2195";color:#8a949f}
th[aria-sort=ascending] button::after{content:" \25B2";color:inherit}
th[aria-sort=descending] button::after{content:" \25BC";color:inherit}
.scores th[scope=row]{position:sticky;left:0;z-index:1;background:var(--card);white-space:normal;min-width:9em;max-width:16em;overflow-wrap:anywhere;font-weight:600;box-shadow:1px 0 0 var(--line)}
.scores thead th:first-child{position:sticky;left:0;z-index:2;box-shadow:1px 0 0 var(--line)}
.scores tbody tr:hover td,.scores tbody tr:hover th{filter:brightness(.96)}
.v{text-align:center;white-space:normal;font-size:.72rem;font-weight:700;line-height:1.3;padding:4px 5px}
.v .pts{display:block;font-weight:400;font-size:.78rem}
.v-pass{background:#dcf2e3;color:#14532d}
.v-fail{background:#fde2de;color:#8b1a10}
.v-crash{background:#efdcfa;color:#5b1a86}
.v-exit{background:#fde8cc;color:#733a00}
.v-timeout{background:#fff0b8;color:#5f4500}
.v-output-limit{background:#dfe6ff;color:#1e3a8a}
.v-not-built{background:#eceef1;color:#47505c}
.st-build-failed,.st-missing-files{color:#8b1a10;font-weight:600}
.total{font-weight:700}
.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px;margin:8px 0}
.facts dt{color:var(--muted)}
.facts dd{margin:0;overflow-wrap:anywhere}
.files{margin:8px 0 0}
.legend{display:flex;flex-wrap:wrap;gap:6px 18px;padding:0;margin:0 0 10px;list-style:none;font-size:.9rem}
pre{margin:0;padding:10px 14px;font:13px/1.5 ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;tab-size:8;width:max-content;min-width:100%}
.own{font-weight:700;color:#1e3a5f}
pre .head{display:inline-block;min-width:100%;margin-top:6px;padding:0 6px;background:#e6edf6;border-left:4px solid var(--accent)}
pre .head:target{background:#fff0b8}
pre .result-pass{color:#14532d}
pre .result-fail{color:#8b1a10}
pre .final{font-size:1.05em}
.failure{color:#8b1a10;background:#fde7e4;text-decoration:underline wavy #d9534f;text-underline-offset:3px}
.marker{font-weight:700;color:#5b1a86;background:#f1e1fb;outline:1px solid #b27bd6}
details{margin-top:10px}
summary{cursor:pointer;font-weight:600}
)css";

// Sorting of the scores table: a click on a column heading sorts by that
// column, ascending, then descending, then back in the order graded. Cells
// with data-sort sort by that number; the others by their text.
constexpr std::string_view kSortScript = R"js(
(function () {
  'use strict';
  var table = document.getElementById('scores');
  if (!table || !table.tHead || table.tBodies.length === 0) return;
  var body = table.tBodies[0];
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  Array.prototype.forEach.call(body.rows, function (row, i) { row.setAttribute('data-order', i); });
  function key(row, column) {
    var cell = row.cells[column];
    var number = cell.getAttribute('data-sort');
    return number === null ? cell.textContent.trim() : Number(number);
  }
  function sortBy(column) {
    var state = heads[column].getAttribute('aria-sort');
    var next = state === 'ascending' ? 'descending' : state === 'descending' ? null : 'ascending';
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      if (next) {
        var x = key(a, column), y = key(b, column);
        var order = typeof x === 'number' ? x - y : x.localeCompare(y);
        if (order !== 0) return next === 'ascending' ? order : -order;
      }
      return a.getAttribute('data-order') - b.getAttribute('data-order');
    });
    rows.forEach(function (row) { body.appendChild(row); });
    heads.forEach(function (th) { th.removeAttribute('aria-sort'); });
    if (next) heads[column].setAttribute('aria-sort', next);
  }
  heads.forEach(function (th, column) {
    var button = document.createElement('button');
    button.type = 'button';
    while (th.firstChild) button.appendChild(th.firstChild);
    th.appendChild(button);
    button.addEventListener('click', function () { sortBy(column); });
  });
  document.getElementById('sort-hint').hidden = false;
})();
)js";
// clang-format on

constexpr std::string_view kProgram = "dbtable-grade";
// Passed to the histogram and also printed in the captions, so the text follows when the width
// changes.
constexpr int kTotalsBinWidth = 10;
constexpr size_t kKiB = 1024;
constexpr size_t kMaxLogShown = 256 * kKiB;  // bytes of a build log shown in a page
constexpr size_t kNumberSpace = 32;          // for a number written by to_chars

// A number of SVG user units: at most two decimals, no trailing zeros.
std::string coord(double value) {
  std::array<char, kNumberSpace> buffer{};
  // to_chars ignores the locale, so the decimal point is always '.', as SVG needs; a stream or
  // printf could write a comma.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 2);
  // to_chars writes no terminating NUL, so the text ends at result.ptr and not at the first zero
  // byte.
  std::string text(buffer.data(), result.ptr);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The zeros go before the point: "12.50" becomes "12.5", while "100.00" becomes "100." and then
  // "100". The point stops the loop above, so the zeros of 100 itself stay.
  if (!text.empty() && text.back() == '.') text.pop_back();
  // A tiny negative such as -0.001 is printed as "-0.00" and trimmed to "-0", which is written as
  // plain zero.
  return text == "-0" ? "0" : text;
}

// One decimal at most: "61.5", "65".
std::string decimal(double value) {
  std::array<char, kNumberSpace> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 1);
  std::string text(buffer.data(), result.ptr);
  // Drops a lone ".0", so 65.0 reads "65" while 61.5 stays as it is.
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

// Only exactly 1 takes the singular, so zero reads "0 submissions".
std::string plural(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

int max_total(const ClassResults& results) {
  int sum = 0;
  for (const Scenario& scenario : results.scenarios) sum += scenario.points;
  return sum;
}

// Derives the cell's classes from the printed name: NOT_BUILT gives "v v-not-built". The style
// sheet's colour rules are spelled this way, so renaming a verdict in verdict_name means renaming
// its rule too.
std::string verdict_class(Verdict verdict) {
  std::string name(verdict_name(verdict));
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    // Lowers ASCII letters by hand, which keeps the class names independent of the locale.
    return c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return "v v-" + name;
}

// A verdict's name, with a place to break the line after each '_' so that
// NOT_BUILT and OUTPUT_LIMIT keep their columns narrow.
void verdict_text(Writer& w, Verdict verdict) {
  std::string_view name = verdict_name(verdict);
  for (size_t cut = name.find('_'); cut != std::string_view::npos; cut = name.find('_')) {
    // The underscore stays at the end of the first part: OUTPUT_LIMIT is written as "OUTPUT_", a
    // break opportunity, then "LIMIT". The visible text and the copied text are unchanged.
    w.text(name.substr(0, cut + 1));
    w.empty("wbr");
    name.remove_prefix(cut + 1);
  }
  w.text(name);
}

// Allows nothing but the inline style and script that carry this nonce; images, fonts and network
// requests are all refused. A style or onclick attribute would be ignored as well, as it cannot
// carry a nonce, so new markup must use classes and addEventListener.
std::string content_security_policy(std::string_view nonce) {
  const std::string source = "'nonce-" + std::string(nonce) + "'";
  // These two have to be named because default-src does not cover them.
  return "default-src 'none'; style-src " + source + "; script-src " + source +
         "; base-uri 'none'; form-action 'none'";
}

// The doctype, <html>, the whole <head>, and <body> opened.
void begin_page(Writer& w, std::string_view title, std::string_view nonce) {
  w.markup("<!DOCTYPE html>\n");
  w.open("html", {{"lang", "en"}});
  w.open("head");
  w.empty("meta", {{"charset", "utf-8"}});
  // A policy in a meta element governs only what comes after it, so this has to stay ahead of the
  // style element.
  w.empty("meta",
          {{"http-equiv", "Content-Security-Policy"}, {"content", content_security_policy(nonce)}});
  w.empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
  w.empty("meta", {{"name", "referrer"}, {"content", "no-referrer"}});
  w.element("title", title);
  w.open("style", {{"nonce", nonce}});
  // Written raw because a browser does not decode entities inside a style element, where an
  // escaped quote would break the rules. The text must therefore never contain the element's own
  // end tag.
  w.markup(kStyle);
  // Closes the style element, and the next call closes the head. The html and body elements stay
  // open until end_page.
  w.close();
  w.close();
  w.markup("\n");
  w.open("body");
}

void end_page(Writer& w) {
  w.close();  // body
  w.close();  // html
  w.markup("\n");
}

// ---- the class page ----

void figure_term(Writer& w, std::string_view term, const std::string& value) {
  // A div may group a dt with its dd inside a dl, and the style sheet draws each such group as a
  // card.
  w.open("div");
  w.element("dt", term);
  w.element("dd", value);
  w.close();
}

void class_header(Writer& w, const ClassResults& results) {
  size_t graded = 0;
  std::vector<int> totals;
  for (const SubmissionResult& s : results.submissions) {
    // Takes the total of every submission, built or not, so the mean, median and lowest below
    // describe the whole class and not just the graded part.
    totals.push_back(s.total);
    if (s.status == Status::kGraded) ++graded;
  }
  const size_t not_built = results.submissions.size() - graded;
  w.open("header");
  w.element("h1", "Class results");
  w.element("p",
            plural(results.submissions.size(), "submission", "submissions") + " graded on " +
                plural(results.scenarios.size(), "scenario", "scenarios") + " worth " +
                std::to_string(max_total(results)) + " points; " + std::to_string(not_built) +
                (not_built == 1 ? " was" : " were") + " not built.",
            {{"class", "lede"}});
  // One summary feeds the four statistics below, so they all rest on the same list of totals.
  const charts::Summary summary = charts::summarize(totals);
  w.open("dl", {{"class", "figures"}});
  figure_term(w, "Submissions", std::to_string(results.submissions.size()));
  figure_term(w, "Graded", std::to_string(graded));
  figure_term(w, "Not built", std::to_string(not_built));
  figure_term(w, "Mean total", decimal(summary.mean));
  figure_term(w, "Median total", decimal(summary.median));
  figure_term(w, "Highest", std::to_string(summary.highest));
  figure_term(w, "Lowest", std::to_string(summary.lowest));
  w.close();
  w.close();
}

// The chart as inline SVG, named by its <title> and <desc>.
void draw_chart(Writer& w, const charts::BarChart& chart, const std::string& id,
                const std::string& title, const std::string& description,
                const std::vector<bool>& low) {
  // Both ids derive from `id`, which must be unique in the page; aria-labelledby names the two so
  // that a screen reader reads the title and the description for the image.
  const std::string title_id = id + "-title";
  const std::string desc_id = id + "-desc";
  w.open("svg", {{"class", "chart"},
                 {"viewBox", "0 0 " + coord(chart.width) + " " + coord(chart.height)},
                 {"role", "img"},
                 {"aria-labelledby", title_id + " " + desc_id}});
  w.element("title", title, {{"id", title_id}});
  w.element("desc", description, {{"id", desc_id}});
  const charts::Rect& plot = chart.plot;
  const std::string left = coord(plot.x);
  const std::string right = coord(plot.x + plot.width);
  const std::string bottom = coord(plot.y + plot.height);
  // SVG paints in document order, so the grid lines come first to lie under the bars, and the axes
  // follow the bars to stay visible over their edges.
  for (const charts::Label& label : chart.y_labels) {
    const std::string y = coord(label.y);
    w.open("line", {{"class", "grid"}, {"x1", left}, {"x2", right}, {"y1", y}, {"y2", y}});
    w.close();
    w.element(
        "text", label.text,
        {{"x", coord(label.x)}, {"y", y}, {"text-anchor", "end"}, {"dominant-baseline", "middle"}});
  }
  for (size_t i = 0; i < chart.bars.size(); ++i) {
    const charts::Rect& bar = chart.bars[i];
    // `low` may be shorter than the list of bars: a bar without an entry gets the plain colour,
    // and an empty list marks none.
    w.open("rect", {{"class", i < low.size() && low[i] ? "bar low" : "bar"},
                    {"x", coord(bar.x)},
                    {"y", coord(bar.y)},
                    {"width", coord(bar.width)},
                    {"height", coord(bar.height)}});
    // A title inside the rect shows as its tooltip. bar_titles is read without a bounds check, so
    // it must hold an entry for each bar.
    w.element("title", chart.bar_titles[i]);
    w.close();
  }
  for (const charts::Label& label : chart.bar_values) {
    w.element("text", label.text,
              {{"class", "value"},
               {"x", coord(label.x)},
               {"y", coord(label.y)},
               {"text-anchor", "middle"}});
  }
  w.open("line", {{"class", "axis"}, {"x1", left}, {"x2", right}, {"y1", bottom}, {"y2", bottom}});
  w.close();
  w.open("line",
         {{"class", "axis"}, {"x1", left}, {"x2", left}, {"y1", coord(plot.y)}, {"y2", bottom}});
  w.close();
  for (const charts::Label& label : chart.x_labels) {
    w.element("text", label.text,
              {{"x", coord(label.x)}, {"y", coord(label.y)}, {"text-anchor", "middle"}});
  }
  constexpr double kTitleInset = 8;
  w.element("text", chart.x_title,
            {{"class", "axis-title"},
             {"x", coord(plot.x + plot.width / 2)},
             {"y", coord(chart.height - kTitleInset)},
             {"text-anchor", "middle"}});
  // Used both as the label's position and as the pivot of its rotation. Because they are the same
  // point, the turned text stays centred beside the plot; with a different pivot it would swing
  // away.
  const std::string y_title_y = coord(plot.y + plot.height / 2);
  w.element("text", chart.y_title,
            {{"class", "axis-title"},
             {"x", "14"},
             {"y", y_title_y},
             {"text-anchor", "middle"},
             {"transform", "rotate(-90 14 " + y_title_y + ")"}});
  w.close();
}

void totals_figure(Writer& w, const ClassResults& results) {
  std::vector<int> totals;
  for (const SubmissionResult& s : results.submissions) totals.push_back(s.total);
  // The chart and the table below are both made from these bins, so their numbers cannot disagree.
  const std::vector<charts::Bin> bins =
      charts::histogram(totals, max_total(results), kTotalsBinWidth);
  const charts::BarChart chart = charts::totals_chart(bins, max_total(results));
  const std::string n = plural(totals.size(), "submission", "submissions");
  w.open("figure", {{"aria-labelledby", "totals-caption"}});
  w.element("figcaption", "How the totals spread", {{"id", "totals-caption"}});
  w.element("p", "Submissions per range of " + std::to_string(kTotalsBinWidth) + " points.",
            {{"class", "note"}});
  // The empty list at the end means that no range of totals is drawn in the warning colour.
  draw_chart(w, chart, "totals-chart", "Histogram of the totals of " + n,
             "Bars of the number of submissions whose total lies in each range of " +
                 std::to_string(kTotalsBinWidth) + " points, from 0 to " +
                 std::to_string(max_total(results)) +
                 "; the table under the chart gives the same numbers.",
             {});
  // The table repeats the chart's numbers as text, for readers who cannot use the drawing. It
  // scrolls inside its own box, so a wide table does not widen the page.
  w.open("div", {{"class", "scroll"}});
  w.open("table", {{"class", "data"}});
  w.element("caption", "Submissions per range of totals");
  w.open("thead");
  w.open("tr");
  w.element("th", "Points", {{"scope", "col"}});
  w.element("th", "Submissions", {{"scope", "col"}, {"class", "num"}});
  w.close();
  w.close();
  w.open("tbody");
  for (const charts::Bin& bin : bins) {
    w.open("tr");
    w.element("th", std::to_string(bin.low) + "\u2013" + std::to_string(bin.high),
              {{"scope", "row"}});
    w.element("td", std::to_string(bin.count), {{"class", "num"}});
    w.close();
  }
  w.close();
  w.close();
  w.close();
  w.close();
}

void pass_figure(Writer& w, const ClassResults& results) {
  const std::vector<charts::ScenarioPass> passes = charts::pass_counts(results);
  const charts::BarChart chart = charts::pass_chart(passes);
  std::vector<bool> low;
  const charts::ScenarioPass* hardest = nullptr;
  for (const charts::ScenarioPass& pass : passes) {
    // Compares whole numbers, so exactly half is not low: 5 of 10 gives 10 < 10, which is false,
    // while 4 of 9 gives 8 < 9, which is true.
    low.push_back(pass.passed * 2 < pass.submissions);
    // The strict comparison keeps the earlier scenario on a tie. The pointer refers into `passes`,
    // which must not change while it is in use.
    if (hardest == nullptr || pass.passed < hardest->passed) hardest = &pass;
  }
  const std::string n = plural(results.submissions.size(), "submission", "submissions");
  std::string description = "Bars of the share of all " + n +
                            ", those not built included, that passed each scenario, from 0% to "
                            "100%; bars under 50% are orange";
  // Still null when there are no scenarios, and the description then leaves the sentence about the
  // hardest one out.
  if (hardest != nullptr) {
    description += "; the fewest passed scenario " + std::to_string(hardest->scenario) + " (" +
                   hardest->label + "), " +
                   charts::percent_text(hardest->passed, hardest->submissions);
  }
  // Ends the sentence begun above, whether or not the clause about the fewest passes was added.
  description += ". The table under the chart gives the same numbers.";
  w.open("figure", {{"aria-labelledby", "pass-caption"}});
  w.element("figcaption", "Which scenarios the class passed", {{"id", "pass-caption"}});
  w.element("p", "Share of the class that passed each scenario; under half in orange.",
            {{"class", "note"}});
  draw_chart(w, chart, "pass-chart", "Share of the class that passed each scenario", description,
             low);
  w.open("div", {{"class", "scroll"}});
  w.open("table", {{"class", "data"}});
  w.element("caption", "Scenarios and how many of " + n + " passed them");
  w.open("thead");
  w.open("tr");
  w.element("th", "Scenario", {{"scope", "col"}});
  w.element("th", "Points", {{"scope", "col"}, {"class", "num"}});
  w.element("th", "Passed", {{"scope", "col"}, {"class", "num"}});
  w.element("th", "Share", {{"scope", "col"}, {"class", "num"}});
  w.close();
  w.close();
  w.open("tbody");
  for (const charts::ScenarioPass& pass : passes) {
    w.open("tr");
    w.element("th", "S" + std::to_string(pass.scenario) + " " + pass.label, {{"scope", "row"}});
    w.element("td", std::to_string(pass.points), {{"class", "num"}});
    w.element("td", std::to_string(pass.passed), {{"class", "num"}});
    w.element("td", charts::percent_text(pass.passed, pass.submissions), {{"class", "num"}});
    w.close();
  }
  w.close();
  w.close();
  w.close();
  w.close();
}

void scores_table(Writer& w, const ClassResults& results) {
  // Starts out hidden, and the script shows it once the headings work as buttons. Without
  // scripting the reader is not told of a feature that does nothing.
  w.element("p",
            "Select a column heading to sort by it; select it again to reverse the order, "
            "and a third time for the order graded.",
            {{"id", "sort-hint"}, {"class", "note"}, {"hidden", "hidden"}});
  // The tabindex lets a keyboard user focus the box and scroll it sideways, and the region role
  // with its label tells a screen reader what was focused.
  w.open("div", {{"class", "scroll"},
                 {"role", "region"},
                 {"aria-labelledby", "scores-caption"},
                 {"tabindex", "0"}});
  // The script finds the table by this id and does nothing if it is absent. It relies on a single
  // heading row and a single tbody.
  w.open("table", {{"id", "scores"}, {"class", "scores"}});
  w.element("caption",
            "Status, total and the verdict and points of every scenario, per submission, in "
            "the order graded. Each name links to its report.",
            {{"id", "scores-caption"}});
  w.open("thead");
  w.open("tr");
  w.element("th", "Submission", {{"scope", "col"}});
  w.element("th", "Status", {{"scope", "col"}});
  w.open("th", {{"scope", "col"}, {"class", "num"}});
  w.text("Total");
  w.element("span", "of " + std::to_string(max_total(results)), {{"class", "sub"}});
  w.close();
  for (const Scenario& scenario : results.scenarios) {
    // The narrow column shows just the number, such as S3. The label is given twice more: as a
    // tooltip here, and in a visually hidden span below for screen readers.
    w.open("th", {{"scope", "col"}, {"title", scenario.label}});
    w.text("S" + std::to_string(scenario.number));
    w.element("span", ": " + scenario.label + ",", {{"class", "sr-only"}});
    w.element("span", plural(static_cast<size_t>(scenario.points), "pt", "pts"),
              {{"class", "sub"}});
    w.close();
  }
  w.close();
  w.close();
  w.open("tbody");
  for (const SubmissionResult& s : results.submissions) {
    w.open("tr");
    w.open("th", {{"scope", "row"}});
    // The name is encoded because a character such as '#', '?' or '%' in it would otherwise change
    // the meaning of the link. The path matches the folder and file that write_pages creates.
    w.element("a", s.name, {{"href", html::percent_encode(s.name) + "/report.html"}});
    w.close();
    const std::string status(status_name(s.status));
    w.element("td", status, {{"class", "status st-" + status}});
    const std::string total = std::to_string(s.total);
    // data-sort makes the script compare numbers. Compared as text, "100" would come before "9".
    w.element("td", total, {{"class", "num total"}, {"data-sort", total}});
    for (size_t i = 0; i < results.scenarios.size(); ++i) {
      // Stands in for a run the submission does not have: its defaults are kNotBuilt and 0 points.
      // The row thus keeps one cell per scenario, which the script needs, as it reads cells by
      // column index.
      const RunResult none;
      const RunResult& run = i < s.runs.size() ? s.runs[i] : none;
      const std::string points = std::to_string(run.points);
      // Verdict columns sort by the points earned, not by the verdict's name, so a FAIL and a
      // CRASH with 0 points each tie and keep the order graded.
      w.open("td", {{"class", verdict_class(run.verdict)}, {"data-sort", points}});
      w.open("span", {{"class", "verdict"}});
      verdict_text(w, run.verdict);
      w.close();
      // The style sheet puts the points on a line of their own; the space keeps the verdict and
      // the number apart where the page is read as plain text.
      w.text(" ");
      w.element("span", points, {{"class", "pts"}});
      w.close();
    }
    w.close();
  }
  w.close();
  w.close();
  w.close();
}

// ---- the report page ----

// Writes `text` line by line, each line but its line end inside a <span> of
// `cls`; cls empty, or a line for which `styled` says no, is written plain.
template <typename Styled>
void lines(Writer& w, std::string_view text, Styled styled) {
  // Takes one line per round. "a\nb\n" writes a, a line end, b and a line end, then stops on the
  // empty rest with no extra line.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // An empty line never reaches `styled`, so no empty span is written for it.
    const std::string cls = line.empty() ? std::string() : styled(line);
    if (cls.empty()) {
      w.text(line);
    } else {
      w.element("span", line, {{"class", cls}});
    }
    // The last line had no line end, so none is added and the text comes out as it went in.
    if (end == std::string_view::npos) break;
    w.text("\n");
    text.remove_prefix(end + 1);
  }
}

void report_lines(Writer& w, const std::vector<ReportPiece>& pieces) {
  using Kind = ReportPiece::Kind;
  for (const ReportPiece& piece : pieces) {
    std::string_view text = piece.text;
    switch (piece.kind) {
      case Kind::kHeader: {
        const bool ends = !text.empty() && text.back() == '\n';
        // The line end is taken off and written after the span. The heading is styled as an inline
        // block, and its line end belongs to the surrounding pre, not to the block.
        if (ends) text.remove_suffix(1);
        // This id is the target of the scenario table's links. Both are built from the scenario's
        // number, so they must keep the same form.
        w.element("span", text,
                  {{"class", "own head"}, {"id", "scenario-" + std::to_string(piece.scenario)}});
        if (ends) w.text("\n");
        break;
      }
      case Kind::kResult: {
        // Decided once for the whole piece: a result text without the word PASS is coloured as a
        // failure on all of its lines.
        const bool pass = text.find("PASS") != std::string_view::npos;
        lines(w, text, [pass](std::string_view) {
          return std::string(pass ? "own result result-pass" : "own result result-fail");
        });
        break;
      }
      case Kind::kTotal:
        lines(w, text, [](std::string_view) { return std::string("own final"); });
        break;
      case Kind::kMarker:
        lines(w, text, [](std::string_view) { return std::string("marker"); });
        break;
      case Kind::kOutput:
        // Output is judged line by line, since a failed check may stand between ordinary lines.
        // Those other lines are written without a span.
        lines(w, text, [](std::string_view line) {
          return is_check_failure_line(line) ? std::string("failure") : std::string();
        });
        break;
    }
  }
}

void report_header(Writer& w, const ClassResults& results, const SubmissionResult& s) {
  w.open("nav", {{"aria-label", "Pages"}});
  // The report lies one folder below the index, hence the step up.
  w.element("a", "\u2190 Class results", {{"href", "../index.html"}});
  w.close();
  w.open("header");
  w.open("h1");
  w.text("Report of ");
  w.element("span", s.name, {{"class", "name"}});
  w.close();
  w.open("dl", {{"class", "facts"}});
  w.element("dt", "Status");
  w.element("dd", status_name(s.status), {{"class", "st-" + std::string(status_name(s.status))}});
  w.element("dt", "Total");
  w.open("dd");
  w.element("span", std::to_string(s.total), {{"class", "total"}});
  w.text(" of " + std::to_string(max_total(results)) + " points");
  w.close();
  w.element("dt", "Directory");
  w.open("dd");
  w.element("code", s.path);
  w.close();
  w.close();
  w.open("p", {{"class", "files"}});
  w.text("Files: ");
  // These links are relative to the report's own folder. write_pages does not create the three
  // files, so they have to be placed there separately.
  w.element("a", "report.txt", {{"href", "report.txt"}});
  w.text(" \u00B7 ");
  w.element("a", "build.log", {{"href", "build.log"}});
  w.text(" \u00B7 ");
  w.element("a", "stderr.txt", {{"href", "stderr.txt"}});
  w.close();
  w.close();
}

void scenario_table(Writer& w, const ClassResults& results, const SubmissionResult& s) {
  w.element("h2", "Scenarios", {{"id", "scenarios"}});
  w.open("div", {{"class", "scroll fit"}});
  w.open("table", {{"class", "steps"}});
  w.element("caption", "Verdict and points of each scenario; each label leads to its lines below.");
  w.open("thead");
  w.open("tr");
  w.element("th", "Scenario", {{"scope", "col"}});
  w.element("th", "Verdict", {{"scope", "col"}});
  w.element("th", "Points", {{"scope", "col"}, {"class", "num"}});
  w.close();
  w.close();
  w.open("tbody");
  for (size_t i = 0; i < results.scenarios.size(); ++i) {
    const Scenario& scenario = results.scenarios[i];
    // As in the score table, a scenario without a run is shown with the defaults, not built and 0
    // points.
    const RunResult none;
    const RunResult& run = i < s.runs.size() ? s.runs[i] : none;
    w.open("tr");
    w.open("th", {{"scope", "row"}});
    // Leads to the heading that report_lines marks with the same id further down. The style sheet
    // highlights that heading when it is the target.
    w.element("a", "S" + std::to_string(scenario.number) + " " + scenario.label,
              {{"href", "#scenario-" + std::to_string(scenario.number)}});
    w.close();
    w.open("td", {{"class", verdict_class(run.verdict)}});
    verdict_text(w, run.verdict);
    w.close();
    w.element("td", std::to_string(run.points) + " of " + std::to_string(scenario.points),
              {{"class", "num"}});
    w.close();
  }
  w.close();
  w.close();
  w.close();
}

void report_section(Writer& w, const ClassResults& results, const SubmissionResult& s) {
  w.element("h2", "Report", {{"id", "report"}});
  w.open("ul", {{"class", "legend"}});
  w.open("li");
  // The samples use the same classes as the lines that report_lines writes, so the legend changes
  // its look together with the report.
  w.element("code", ">>> Test:", {{"class", "own"}});
  w.text(" bold: header, result and total lines of " + std::string(kProgram));
  w.close();
  w.open("li");
  w.element("code", "failed at", {{"class", "failure"}});
  w.text(" underlined: a failed check, as the grader printed it");
  w.close();
  w.open("li");
  w.element("code", ">>> crashed", {{"class", "marker"}});
  w.text(" boxed: a crash, exit, timeout or output limit");
  w.close();
  w.close();
  w.open("div",
         {{"class", "scroll"}, {"role", "region"}, {"aria-label", "Report"}, {"tabindex", "0"}});
  w.open("pre", {{"class", "report"}});
  // The pieces come already split by kind. Each is written inside the pre, where line ends and
  // spaces show as they are, so nothing may add white space for layout.
  report_lines(w, report_pieces(results.scenarios, s));
  w.close();
  w.close();
}

void build_log(Writer& w, const SubmissionResult& s) {
  const std::string_view log(s.build_log);
  // Both views point into the record's own build_log and copy nothing. substr accepts a length
  // past the end, so a short log is shown whole.
  const std::string_view shown = log.substr(0, kMaxLogShown);
  // Shared by both branches below, so an open log and a folded one are cut and labelled alike.
  const auto write_log = [&] {
    w.open(
        "div",
        {{"class", "scroll"}, {"role", "region"}, {"aria-label", "Build log"}, {"tabindex", "0"}});
    w.element("pre", shown, {{"class", "log"}});
    w.close();
    // A log of 300000 bytes, for example, shows its first 262144 and then this note; one of
    // exactly 262144 bytes is complete and gets none.
    if (shown.size() < log.size()) {
      w.element("p",
                "Cut after " + std::to_string(kMaxLogShown / kKiB) + " KiB; build.log has it all.",
                {{"class", "note"}});
    }
  };
  // When nothing was graded, the log is what explains why, so it stands open under a heading, even
  // if it is empty. For a graded submission it is folded away, and left out when there is nothing
  // in it.
  if (s.status != Status::kGraded) {
    w.element("h2", "Build log", {{"id", "build-log"}});
    write_log();
  } else if (!log.empty()) {
    w.open("details");
    // States the size of the full log, not of the part shown.
    w.element("summary", "Build log (" + plural(log.size(), "byte", "bytes") + ")");
    write_log();
    w.close();
  }
}

std::string fresh_nonce() {
  std::random_device device;
  constexpr std::string_view kHex = "0123456789abcdef";
  // The distribution draws from 0 to 15 evenly, so each digit adds 4 bits. The upper bound is
  // inclusive, hence the - 1.
  std::uniform_int_distribution<size_t> hex_digit(0, kHex.size() - 1);
  constexpr int kDigits = 32;  // 128 bits
  std::string nonce;
  for (int i = 0; i < kDigits; ++i) nonce += kHex[hex_digit(device)];
  return nonce;
}

void write_file(const fs::path& path, const std::string& content) {
  // Binary mode writes the bytes as they are on every platform, and trunc replaces the page of an
  // earlier grading.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // Tested after close, because a full disk may show up only when the buffered bytes are flushed.
  // A file that could not be opened ends here too, since the stream keeps its failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void make_folder(const fs::path& folder) {
  std::error_code error;
  // An existing folder is no error, so grading into the same directory again works. The overload
  // with an error code lets the message name the folder in this program's own words.
  fs::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot make " + folder.string() + ": " + error.message());
}

void check_folder_name(const std::string& name) {
  // "." and ".." would place the report in the output directory itself or in its parent, a '/'
  // could lead anywhere, and the system would cut the path at a NUL.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw std::runtime_error("not usable as a folder name: \"" + name + "\"");
  }
}

}  // namespace

// Recognises a failed check by how the line ends, since the text before it may be anything. It
// looks for one of two exception notices, or for " failed at" followed by a number, with at most
// one space between.
bool is_check_failure_line(std::string_view line) {
  // Output with CRLF line ends leaves a '\r' here, which would hide the ending from the
  // comparisons below.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (const std::string_view notice : {">>> expected exception", ">>> unexpected exception"}) {
    if (line.size() >= notice.size() &&
        line.compare(line.size() - notice.size(), notice.size(), notice) == 0) {
      return true;
    }
  }
  // "... failed at 104" (equality check) or "... failed at114" (throw check).
  size_t digits = 0;
  // Counts the digits from the end of the line; the bound on `digits` also stops it on a line made
  // up of digits alone.
  while (digits < line.size() && line[line.size() - 1 - digits] >= '0' &&
         line[line.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return false;
  // For "x failed at 104" three digits and then one space are cut, leaving "x failed at". For "x
  // failed at114" there is no space to cut and the same text remains.
  std::string_view rest = line.substr(0, line.size() - digits);
  if (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  constexpr std::string_view kFailedAt = " failed at";
  return rest.size() >= kFailedAt.size() &&
         rest.compare(rest.size() - kFailedAt.size(), kFailedAt.size(), kFailedAt) == 0;
}

// Assembles the class page in reading order: the header, the charts, then the scores. The caller
// supplies the nonce, which goes unchanged to both the policy and the script.
std::string index_page(const ClassResults& results, std::string_view nonce) {
  Writer w;
  begin_page(w, "Class results \u2014 " + std::string(kProgram), nonce);
  class_header(w, results);
  w.open("main");
  w.open("section", {{"aria-labelledby", "glance"}});
  w.element("h2", "At a glance", {{"id", "glance"}});
  w.open("div", {{"class", "charts"}});
  totals_figure(w, results);
  pass_figure(w, results);
  w.close();
  w.close();
  w.open("section", {{"aria-labelledby", "scores-heading"}});
  w.element("h2", "Scores", {{"id", "scores-heading"}});
  scores_table(w, results);
  w.close();
  w.close();
  // Placed after the table because the script runs as soon as it is read and looks the table up by
  // id; in the head it would find nothing.
  w.open("script", {{"nonce", nonce}});
  // Raw for the same reason as the style sheet: an escaped '<' or '&&' would not be decoded here
  // and would be a syntax error.
  w.markup(kSortScript);
  w.close();
  end_page(w);
  return w.finish();
}

std::string report_page(const ClassResults& results, const SubmissionResult& submission,
                        std::string_view nonce) {
  Writer w;
  begin_page(w, submission.name + " \u2014 " + std::string(kProgram) + " report", nonce);
  report_header(w, results, submission);
  w.open("main");
  // A submission that was not graded has no verdicts worth a table, so its page goes straight to
  // the report and the build log.
  if (submission.status == Status::kGraded) scenario_table(w, results, submission);
  report_section(w, results, submission);
  build_log(w, submission);
  w.close();
  end_page(w);
  return w.finish();
}

void write_pages(const fs::path& out_dir, const ClassResults& results) {
  // All names are checked before anything is written, so one unusable name stops the call without
  // leaving part of the pages behind.
  for (const SubmissionResult& s : results.submissions) check_folder_name(s.name);
  make_folder(out_dir);
  // Each page gets a nonce of its own. A failure from here on throws and leaves the files already
  // written in place.
  write_file(out_dir / "index.html", index_page(results, fresh_nonce()));
  for (const SubmissionResult& s : results.submissions) {
    // Joining with an absolute path would discard out_dir altogether; the check above has refused
    // any name with a '/', so the folder lies directly inside.
    const fs::path folder = out_dir / s.name;
    make_folder(folder);
    write_file(folder / "report.html", report_page(results, s, fresh_nonce()));
  }
}

}  // namespace dbgrade
