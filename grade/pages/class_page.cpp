// The class page, index.html: the header figures, the two charts, the scores
// table and the script that sorts it.
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "model/policy.h"
#include "pages/charts.h"
#include "pages/page_frame.h"
#include "report/fault_groups.h"
#include "report/warnings.h"
#include "text/html.h"

namespace dbgrade::page {

using html::Writer;

namespace {

// Sorting of the scores table: a click on a column heading sorts by that
// column, ascending, then descending, then back in the order graded. Cells
// with data-sort sort by that number; the others by their text.
// clang-format off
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

constexpr int kTotalsBinWidth = 10;
// Fixed notation writes out every digit before the point, so the space has to hold the sign, those
// digits, the point and the decimals. With two decimals, 32 characters leave room for 28 digits
// before the point.
constexpr size_t kNumberSpace = 32;  // for a number written by to_chars

// A number of SVG user units: at most two decimals, no trailing zeros.
std::string coord(double value) {
  std::array<char, kNumberSpace> buffer{};
  // to_chars ignores the locale, so the decimal separator is a point wherever the page is made, as
  // SVG requires; a comma would split one coordinate into two.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 2);
  // The two fixed decimals guarantee a point in the text, and the stripping of zeros stops there:
  // "12.50" becomes "12.5", and "100.00" becomes "100." and then "100", keeping the zeros of the
  // whole part.
  std::string text(buffer.data(), result.ptr);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  // A small negative value rounds to a signed zero: -0.001 is written "-0.00", is stripped to "-0"
  // and leaves here as "0".
  return text == "-0" ? "0" : text;
}

// One decimal at most: "61.5", "65".
std::string decimal(double value) {
  std::array<char, kNumberSpace> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 1);
  std::string text(buffer.data(), result.ptr);
  // Rounding comes first, so a value that rounds to a whole number loses its decimal too: 64.97 is
  // written "65.0" and returned as "65", while 61.46 gives "61.5".
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

// Writes one name and value pair of a description list, so the caller must have a dl open. close()
// takes no element name: what it ends depends purely on the order of the calls, and each open()
// here needs its own close().
void figure_term(Writer& w, std::string_view term, const std::string& value) {
  w.open("div");
  w.element("dt", term);
  w.element("dd", value);
  w.close();
}

// The course's settings in force, when a course file set any.
// What the feedback bundles hold now of the course's parts held back, in a
// sentence; "" when they hold everything.
std::string feedback_note(const CoursePolicy& course, const std::vector<Scenario>& scenarios) {
  // The sentences returned below start with a space because course_note() appends them straight
  // after its own full stop. A view without results ends the matter at once, as there is then no
  // point in listing single parts.
  const StudentView view = student_view(course, scenarios);
  const std::string until = view.published ? "" : " until the grades are published (--publish)";
  if (!view.results) return " The feedback holds no results" + until + ".";
  std::string left;
  // The parts are joined as they are found: two hidden scenarios and a hidden check give "2
  // scenarios and the differential check", and a hidden check alone gives "the differential check"
  // without the "and".
  if (!view.hidden.empty()) left = plural(view.hidden.size(), "scenario", "scenarios");
  if (!view.check) left += (left.empty() ? "" : " and ") + std::string("the differential check");
  if (left.empty()) return "";
  // Before publishing, part of what is left out may still appear later, so the sentence tells the
  // two apart: "...leaves out 2 scenarios: what the course hides for good, and the rest until the
  // grades are published (--publish)." Once published, what is still left out is put down to the
  // course alone.
  return " The feedback leaves out " + left +
         (view.published ? ", which the course hides."
                         : ": what the course hides for good, and the rest" + until + ".");
}

// Writes one paragraph, or nothing when no course file is named and the check carries no points.
// Points without a file still produce the note, which then names "the defaults" as the source of
// the settings.
void course_note(Writer& w, const CoursePolicy& course, const std::vector<Scenario>& scenarios) {
  if (!course.file.empty() || course.check_points > 0) {
    // The counterexample setting is matched as text: "all" and "call" have their own wording, and
    // any other value is described as the most restrictive one, where students see only whether
    // their library differs.
    w.element(
        "p",
        "Course settings: " + (course.file.empty() ? std::string("the defaults") : course.file) +
            "; the differential check is worth " +
            plural(static_cast<size_t>(course.check_points), "point", "points") +
            (course.check_points > 0 && course.check_all_or_nothing ? ", all lost to a difference"
                                                                    : "") +
            "; students see " +
            (course.counterexample == "all"    ? "the whole counterexample"
             : course.counterexample == "call" ? "only the call that differs"
                                               : "only whether their library differs") +
            "." + feedback_note(course, scenarios),
        {{"class", "note"}});
  }
}

// The class's differential check in one line: how many differ, and under
// which seed.
std::string check_figure(const ClassResults& results) {
  size_t checked = 0;
  size_t differ = 0;
  size_t unfinished = 0;
  size_t errors = 0;
  // The seed is optional. Comparing a plain seed with an empty optional counts as unequal, so
  // without a class seed every check that ran is added to other_seeds below.
  const std::optional<uint64_t> seed = class_check_seed(results);
  size_t other_seeds = 0;
  for (const SubmissionResult& s : results.submissions) {
    const ExploreResult::State state = s.explore.state;
    // A submission whose check did not run leaves the denominator as well as the counts.
    // Unfinished checks and grading errors do stay in it, so "differ" is a share of the checks
    // started, not of those completed.
    if (state == ExploreResult::State::kNotRun) continue;
    ++checked;
    other_seeds += s.explore.seed != seed ? 1 : 0;
    differ += state == ExploreResult::State::kDiffers ? 1 : 0;
    unfinished += state == ExploreResult::State::kUnfinished ? 1 : 0;
    errors += state == ExploreResult::State::kError ? 1 : 0;
  }
  // With ten submissions, of which two were not checked, three differ and one is unfinished, under
  // class seed 7, the line reads "3 of 8 differ, 1 unfinished (seed 7)". Counts of zero are left
  // out, except for the leading one.
  std::string check = std::to_string(differ) + " of " + std::to_string(checked) + " differ";
  if (unfinished > 0) check += ", " + std::to_string(unfinished) + " unfinished";
  if (errors > 0)
    check += ", " + std::to_string(errors) + " grading " + (errors == 1 ? "error" : "errors");
  if (seed) check += " (seed " + std::to_string(*seed) + ")";
  if (other_seeds > 0) {
    check += "; " + std::to_string(other_seeds) + " checked under another seed, shown in " +
             (other_seeds == 1 ? "its row" : "their rows");
  }
  // The text built above would say "0 of 0 differ" for a class without checks, so it is dropped
  // here for "not run".
  return checked == 0 ? std::string("not run") : check;
}

// Expects results without the submissions still to be graded; class_contents() takes them out and
// passes their number as not_graded. The figures here then describe finished work, and the rest is
// mentioned apart.
void class_header(Writer& w, const ClassResults& results, size_t not_graded) {
  size_t graded = 0;
  std::vector<int> totals;
  for (const SubmissionResult& s : results.submissions) {
    // The total is taken whatever the status, so submissions that were not built count in the
    // mean, the median and the lowest total as well.
    totals.push_back(s.total);
    if (s.status == Status::kGraded) ++graded;
  }
  // Whatever is not kGraded is taken as not built. This holds only because the caller has removed
  // the kNotGraded entries; one left in would be counted here and shown as a failed build.
  const size_t not_built = results.submissions.size() - graded;
  const std::string stopped =
      not_graded == 0 ? std::string()
                      : " " + plural(not_graded, "submission", "submissions") + " of the class " +
                            (not_graded == 1 ? "is" : "are") + " not graded yet.";
  w.open("header");
  w.element("h1", "Class results");
  w.element("p",
            plural(results.submissions.size(), "submission", "submissions") + " graded on " +
                plural(results.scenarios.size(), "scenario", "scenarios") + " worth " +
                std::to_string(max_total(results)) + " points; " + std::to_string(not_built) +
                (not_built == 1 ? " was" : " were") + " not built." + stopped,
            {{"class", "lede"}});
  course_note(w, results.course, results.scenarios);
  const charts::Summary summary = charts::summarize(totals);
  w.open("dl", {{"class", "figures"}});
  figure_term(w, "Submissions", std::to_string(results.submissions.size()));
  figure_term(w, "Graded", std::to_string(graded));
  figure_term(w, "Not built", std::to_string(not_built));
  if (not_graded > 0) figure_term(w, "Not graded", std::to_string(not_graded));
  figure_term(w, "Mean total", decimal(summary.mean));
  figure_term(w, "Median total", decimal(summary.median));
  figure_term(w, "Highest", std::to_string(summary.highest));
  figure_term(w, "Lowest", std::to_string(summary.lowest));
  figure_term(w, "Differential check", check_figure(results));
  w.close();
  w.close();
}

// The chart as inline SVG, named by its <title> and <desc>.
void draw_chart(Writer& w, const charts::BarChart& chart, const std::string& id,
                const std::string& title, const std::string& description,
                const std::vector<bool>& low) {
  // The ids are built from the caller's prefix because the page holds more than one chart, and ids
  // must be unique in a document for aria-labelledby to find the right title and description.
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
  // SVG paints in document order, so the grid lines are written before the bars, which then cover
  // them. The text uses the same y as its line and is centred on it by dominant-baseline.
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
    // The list of low bars may be shorter than the list of bars, and the totals chart passes an
    // empty one. The index is therefore tested before the element is read, and a bar without an
    // entry gets the plain look.
    w.open("rect", {{"class", i < low.size() && low[i] ? "bar low" : "bar"},
                    {"x", coord(bar.x)},
                    {"y", coord(bar.y)},
                    {"width", coord(bar.width)},
                    {"height", coord(bar.height)}});
    // There must be a title for each bar, at the same index; unlike the list of low bars, this one
    // is read without a length test. Browsers show the title of a shape as its tooltip.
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
  // The axes come after the bars so that their lines stay visible over the feet of the bars, which
  // rest on the bottom edge of the plot.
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
  // The y title is turned about its own anchor, the point (14, y_title_y). The x and y given as
  // attributes must equal the centre in rotate(): with another centre, the text would swing away
  // from the middle of the axis instead of turning on the spot.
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
  // The bins and the chart's axis are given the same maximum, so the labelled edges agree with the
  // ranges counted. The bins are kept for the table below, which therefore cannot show other
  // counts than the bars.
  const std::vector<charts::Bin> bins =
      charts::histogram(totals, max_total(results), kTotalsBinWidth);
  const charts::BarChart chart = charts::totals_chart(bins, max_total(results));
  const std::string n = plural(totals.size(), "submission", "submissions");
  w.open("figure", {{"aria-labelledby", "totals-caption"}});
  w.element("figcaption", "How the totals spread", {{"id", "totals-caption"}});
  w.element("p", "Submissions per range of " + std::to_string(kTotalsBinWidth) + " points.",
            {{"class", "note"}});
  draw_chart(w, chart, "totals-chart", "Histogram of the totals of " + n,
             "Bars of the number of submissions whose total lies in each range of " +
                 std::to_string(kTotalsBinWidth) + " points, from 0 to " +
                 std::to_string(max_total(results)) +
                 "; the table under the chart gives the same numbers.",
             {});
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
  // The elements end from the inside out: the table body, the table, the scrolling div and then
  // the figure.
  w.close();
  w.close();
  w.close();
  w.close();
}

void pass_figure(Writer& w, const ClassResults& results) {
  const std::vector<charts::ScenarioPass> passes = charts::pass_counts(results);
  const charts::BarChart chart = charts::pass_chart(passes);
  std::vector<bool> low;
  // Points into passes, which is not changed after this, so the pointer stays valid for the
  // description. It stays null when there are no scenarios.
  const charts::ScenarioPass* hardest = nullptr;
  for (const charts::ScenarioPass& pass : passes) {
    // Doubling the count compares with one half exactly, in integers, instead of using the rounded
    // percentage. 99 of 200 is printed as 50% but is still low, since 198 is less than 200; 1 of 2
    // is not low. In an empty class 0 < 0 is false, so no bar is marked.
    low.push_back(pass.passed * 2 < pass.submissions);
    // Every entry has the whole class as its denominator, so comparing the counts is enough to
    // compare the shares. The strict comparison keeps the first scenario when several tie.
    if (hardest == nullptr || pass.passed < hardest->passed) hardest = &pass;
  }
  const std::string n = plural(results.submissions.size(), "submission", "submissions");
  std::string description = "Bars of the share of all " + n +
                            ", those not built included, that passed each scenario, from 0% to "
                            "100%; bars under 50% are orange";
  // The clause joins a sentence that has no full stop yet; the full stop is added after this
  // block, so the description ends properly with or without it.
  if (hardest != nullptr) {
    description += "; the fewest passed scenario " + std::to_string(hardest->scenario) + " (" +
                   hardest->label + "), " +
                   charts::percent_text(hardest->passed, hardest->submissions);
  }
  description += ". The table under the chart gives the same numbers.";
  w.open("figure", {{"aria-labelledby", "pass-caption"}});
  w.element("figcaption", "Which scenarios the class passed", {{"id", "pass-caption"}});
  w.element("p", "Share of the class that passed each scenario; under half in orange.",
            {{"class", "note"}});
  // The flags were pushed in the order of passes, the order in which the chart has its bars, so a
  // flag and its bar share an index.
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
    // Appended to: "S" + std::string trips a false -Wrestrict in g++ 12 at -O3
    // (GCC bug 105651).
    std::string row_head = "S";
    row_head += std::to_string(pass.scenario) + " " + pass.label;
    w.element("th", row_head, {{"scope", "row"}});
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

// When a submission was graded ("2026-12-31 19:07", sorted by the full
// time) and in how long; its options and seed in the title.
void graded_cell(Writer& w, const GradingMark& mark) {
  // A missing time still gets a numeric sort key. The script compares numbers only when the first
  // of two keys is a number, so text in this column would mix two kinds of comparison; 0 places
  // the row before any real time.
  if (mark.graded_at.empty()) {
    w.element("td", "-", {{"class", "graded"}, {"data-sort", "0"}});
    return;
  }
  constexpr size_t kMinute = 16;  // "2026-12-31T19:07"
  // substr() takes what there is when the text is shorter than a minute's stamp, and the separator
  // is replaced only if position 10 exists.
  std::string when = mark.graded_at.substr(0, kMinute);
  if (when.size() > 10) when[10] = ' ';  // NOLINT(readability-magic-numbers): the 'T'
  std::string how = mark.options;
  if (mark.seed) how += " --explore-seed " + std::to_string(*mark.seed);
  // Keeping just the digits turns the time into one number that grows with it, since its fields
  // run from year to second at fixed widths: "2026-12-31T19:07:45" becomes 20261231190745.
  // Fourteen digits are well within what a JavaScript number holds exactly.
  std::string sort_key;
  for (const char c : mark.graded_at) {
    if (c >= '0' && c <= '9') sort_key += c;
  }
  w.open("td", {{"class", "graded"}, {"data-sort", sort_key}, {"title", how}});
  w.text(when);
  w.element("span", "in " + decimal(mark.seconds) + " s", {{"class", "sub"}});
  w.close();
}

// A submission's status; the count of its compiler warnings, when it has
// any, in the cell's title.
void status_cell(Writer& w, const SubmissionResult& s) {
  // The status name is both the text shown and the end of the class name, so a renamed status also
  // changes the class a style sheet has to match.
  const std::string status(status_name(s.status));
  const size_t warned = compiler_warnings(s.build_log).count;
  if (warned == 0) {
    w.element("td", status, {{"class", "status st-" + status}});
    return;
  }
  w.element("td", status,
            {{"class", "status st-" + status},
             {"title", plural(warned, "compiler warning", "compiler warnings") +
                           " (information only): see its report"}});
}

// One submission's row of the scores table: its name (and its platform's
// student), status, total, each scenario's verdict and points, the check
// and when it was graded.
void score_row(Writer& w, const ClassResults& results, const SubmissionResult& s,
               const std::optional<uint64_t>& class_seed) {
  // The cells must match the heading row of scores_table() in number and order, because the script
  // sorts by column position. Each branch below for a submission not graded therefore still fills
  // its cells.
  w.open("tr");
  w.open("th", {{"scope", "row"}});
  // One not graded has no folder, and so no report to link to.
  const bool graded = s.status != Status::kNotGraded;
  if (graded) {
    // The name is a path segment in the link, so it is percent-encoded there: a space or a "#"
    // would otherwise break or cut the address. The visible text keeps the name as it is.
    w.element("a", s.name, {{"href", html::percent_encode(s.name) + "/report.html"}});
  } else {
    w.text(s.name);
  }
  // A platform's student: the name the download gives, and its lateness.
  if (!s.origin.name.empty()) w.element("span", s.origin.name, {{"class", "sub student"}});
  if (s.origin.late) w.element("span", "LATE", {{"class", "late"}});
  w.close();
  status_cell(w, s);
  // Not graded is no number: "-", sorted below every total.
  const std::string total = graded ? std::to_string(s.total) : "-";
  w.element("td", total, {{"class", "num total"}, {"data-sort", graded ? total : "-1"}});
  // Of these two loops just one does any work, depending on graded. This one writes a placeholder
  // per scenario to keep the later columns under their headings.
  for (size_t i = 0; i < results.scenarios.size() && !graded; ++i) {
    w.element("td", "-", {{"class", "v"}, {"data-sort", "0"}});
  }
  for (size_t i = 0; i < results.scenarios.size() && graded; ++i) {
    const RunResult none;
    // A submission may have fewer runs than there are scenarios; those beyond its list show the
    // verdict and points of a default RunResult. It is declared in the loop body so that the
    // reference to it stays valid until the cell is written.
    const RunResult& run = i < s.runs.size() ? s.runs[i] : none;
    const std::string points = std::to_string(run.points);
    // The sort key is the points, so the column is ordered by score and not by the words of the
    // verdict.
    w.open("td", {{"class", verdict_class(run.verdict)}, {"data-sort", points}});
    w.open("span", {{"class", "verdict"}});
    verdict_text(w, run.verdict);
    w.close();
    w.text(" ");
    w.element("span", points, {{"class", "pts"}});
    w.close();
  }
  std::string check(explore_state_name(s.explore.state));
  // A check under another seed than the class's shows its own.
  if (s.explore.state != ExploreResult::State::kNotRun && s.explore.seed != class_seed) {
    check += " (seed " + std::to_string(s.explore.seed) + ")";
  }
  // An ok check and one not run keep this neutral look. The switch has no default label, so a
  // compiler that warns about unhandled enumerators can point out a state added later.
  const char* look = "check";
  switch (s.explore.state) {
    case ExploreResult::State::kDiffers:
      look = "v-fail";
      break;
    case ExploreResult::State::kUnfinished:
      look = "check-unfinished";
      break;
    case ExploreResult::State::kError:
      look = "check-error";
      break;
    case ExploreResult::State::kOk:
    case ExploreResult::State::kNotRun:
      break;
  }
  // This cell carries no data-sort, so the column sorts by its text, which puts equal states next
  // to each other.
  w.element("td", check, {{"class", look}, {"title", s.explore.summary}});
  graded_cell(w, s.mark);
  w.close();
}

void scores_table(Writer& w, const ClassResults& results) {
  // Worked out once for the whole table and handed to each row, which needs it only to tell
  // whether its own seed is a different one.
  const std::optional<uint64_t> class_seed = class_check_seed(results);
  // The hint starts hidden and the script reveals it as its last step, so a reader without
  // JavaScript is not told to use headings that do nothing. The script looks up both this id and
  // that of the table.
  w.element("p",
            "Select a column heading to sort by it; select it again to reverse the order, "
            "and a third time for the order graded.",
            {{"id", "sort-hint"}, {"class", "note"}, {"hidden", "hidden"}});
  // The focusable region lets keyboard users scroll a table wider than the window; its label gives
  // screen readers a name to announce for it.
  w.open("div", {{"class", "scroll"},
                 {"role", "region"},
                 {"aria-labelledby", "scores-caption"},
                 {"tabindex", "0"}});
  w.open("table", {{"id", "scores"}, {"class", "scores"}});
  w.element("caption",
            "Status, total and the verdict and points of every scenario, per submission, in "
            "the order graded. Each name links to its report.",
            {{"id", "scores-caption"}});
  // The script takes its columns from the first heading row, so the headings have to stay in a
  // single row without spanned cells.
  w.open("thead");
  w.open("tr");
  w.element("th", "Submission", {{"scope", "col"}});
  w.element("th", "Status", {{"scope", "col"}});
  w.open("th", {{"scope", "col"}, {"class", "num"}});
  w.text("Total");
  w.element("span", "of " + std::to_string(max_total(results)), {{"class", "sub"}});
  w.close();
  for (const Scenario& scenario : results.scenarios) {
    w.open("th", {{"scope", "col"}, {"title", scenario.label}});
    // Appended to: "S" + std::string trips a false -Wrestrict in g++ 12 at -O3
    // (GCC bug 105651).
    std::string column_head = "S";
    column_head += std::to_string(scenario.number);
    w.text(column_head);
    // Meant for screen readers, which get the label between the number and the points, as in "S3:
    // label, 5 pts"; sighted readers find the label in the tooltip.
    w.element("span", ": " + scenario.label + ",", {{"class", "sr-only"}});
    w.element("span", plural(static_cast<size_t>(scenario.points), "pt", "pts"),
              {{"class", "sub"}});
    w.close();
  }
  w.open("th", {{"scope", "col"}, {"title", "Differential check: every operation, random calls"}});
  w.text("Check");
  w.element("span", "ok, differs, unfinished, error or -", {{"class", "sub"}});
  w.close();
  w.open("th", {{"scope", "col"}, {"title", "When it was graded, in how long, and how"}});
  w.text("Graded");
  w.element("span", "UTC", {{"class", "sub"}});
  w.close();
  w.close();
  w.close();
  w.open("tbody");
  // The order written here is the order graded: the script numbers the rows as it finds them and
  // returns to those numbers on the third click, and also uses them to settle ties.
  for (const SubmissionResult& s : results.submissions) score_row(w, results, s, class_seed);
  w.close();
  w.close();
  w.close();
}

// Links to the reports of `members`, separated by commas.
void member_links(Writer& w, const ClassResults& results, const std::vector<size_t>& members) {
  // The members are positions in results.submissions, so the results passed must be the very ones
  // the groups were made from. A filtered copy would shift the positions and link to the wrong
  // reports.
  bool first = true;
  for (const size_t m : members) {
    if (!first) w.text(", ");
    first = false;
    const std::string& name = results.submissions[m].name;
    w.element("a", name, {{"href", html::percent_encode(name) + "/report.html"}});
  }
}

// What the class got wrong: the differential check's differences grouped by
// fault, and the scenarios' failures grouped by the check that failed.
void faults_section(Writer& w, const ClassResults& results) {
  // Both groupings are made from the results also used for the lookups below, which keeps the
  // members and the representative valid as indices.
  const std::vector<FaultGroup> faults = fault_groups(results);
  const std::vector<ScenarioFailureGroup> failures = scenario_failure_groups(results);
  w.open("section", {{"aria-labelledby", "faults-heading"}});
  w.element("h2", "What the class got wrong", {{"id", "faults-heading"}});
  w.element("p",
            "Submissions whose differential checks end at the same call, after the same kinds "
            "of call, with the same answer expected and the same answer given, share one fault "
            "and one row, however their code is written; the counterexample shown is the "
            "group's shortest. faults.csv holds the same groups.",
            {{"class", "note"}});
  if (faults.empty()) {
    w.element("p", "The differential check found no fault in any submission.",
              {{"id", "no-faults"}});
  } else {
    w.open("div", {{"class", "scroll"},
                   {"role", "region"},
                   {"aria-labelledby", "faults-caption"},
                   {"tabindex", "0"}});
    w.open("table", {{"id", "faults"}, {"class", "data groups"}});
    w.element("caption", "Faults the differential check found, the most shared first",
              {{"id", "faults-caption"}});
    w.open("thead");
    w.open("tr");
    w.element("th", "Count", {{"scope", "col"}, {"class", "num"}});
    w.element("th", "What differs", {{"scope", "col"}});
    w.element("th", "Submissions", {{"scope", "col"}});
    w.element("th", "Counterexample", {{"scope", "col"}});
    w.close();
    w.close();
    w.open("tbody");
    for (const FaultGroup& g : faults) {
      w.open("tr", {{"class", "fault"}});
      w.element("td", std::to_string(g.members.size()), {{"class", "num"}});
      w.element("td", g.explanation, {{"class", "explanation"}});
      w.open("td");
      member_links(w, results, g.members);
      w.close();
      w.open("td");
      // A counterexample can run over many lines, so it is folded under the name of the submission
      // it comes from, and pre keeps its line breaks when it is opened.
      w.open("details");
      w.element("summary", "from " + results.submissions[g.representative].name);
      w.element("pre", results.submissions[g.representative].explore.counterexample);
      w.close();
      w.close();
      w.close();
    }
    w.close();
    w.close();
    w.close();
  }
  // Tested apart from the faults: a class can fail scenarios without a fault from the differential
  // check, or the other way round, and each part then says so by itself.
  if (failures.empty()) {
    w.element("p", "No scenario failed.", {{"id", "no-scenario-failures"}});
  } else {
    w.open("div", {{"class", "scroll"},
                   {"role", "region"},
                   {"aria-labelledby", "failures-caption"},
                   {"tabindex", "0"}});
    w.open("table", {{"id", "scenario-failures"}, {"class", "data groups"}});
    w.element("caption", "Scenario checks that failed, and how often",
              {{"id", "failures-caption"}});
    w.open("thead");
    w.open("tr");
    w.element("th", "Scenario", {{"scope", "col"}});
    w.element("th", "The check that failed", {{"scope", "col"}});
    w.element("th", "Count", {{"scope", "col"}, {"class", "num"}});
    w.element("th", "Submissions", {{"scope", "col"}});
    w.close();
    w.close();
    w.open("tbody");
    for (const ScenarioFailureGroup& g : failures) {
      w.open("tr");
      std::string head = "S";
      head += std::to_string(g.scenario);
      // The label is searched by scenario number and not taken by index, as the number need not be
      // its position in the list. Without a match the heading stays at the bare number, such as
      // "S4".
      for (const Scenario& sc : results.scenarios) {
        if (sc.number == g.scenario) head += " " + sc.label;
      }
      w.element("th", head, {{"scope", "row"}});
      w.open("td");
      w.element("code", g.check);
      w.close();
      w.element("td", std::to_string(g.members.size()), {{"class", "num"}});
      w.open("td");
      member_links(w, results, g.members);
      w.close();
      w.close();
    }
    w.close();
    w.close();
    w.close();
  }
  w.close();
}

}  // namespace

// Two sets of results are used. The header and the charts get the filtered copy, so that
// submissions without a result do not weigh on the averages and shares; the scores, faults and
// similarity sections get the full list, where ungraded submissions still have their row.
void class_contents(Writer& w, const ClassResults& results, std::string_view nonce) {
  // The figures and charts are of the submissions with a result.
  ClassResults graded;
  graded.scenarios = results.scenarios;
  graded.course = results.course;
  for (const SubmissionResult& s : results.submissions) {
    if (s.status != Status::kNotGraded) graded.submissions.push_back(s);
  }
  // The difference in size is the number of submissions taken out above; it is the header's sole
  // knowledge of them.
  class_header(w, graded, results.submissions.size() - graded.submissions.size());
  w.open("main");
  w.open("section", {{"aria-labelledby", "glance"}});
  w.element("h2", "At a glance", {{"id", "glance"}});
  w.open("div", {{"class", "charts"}});
  totals_figure(w, graded);
  pass_figure(w, graded);
  w.close();
  w.close();
  w.open("section", {{"aria-labelledby", "scores-heading"}});
  w.element("h2", "Scores", {{"id", "scores-heading"}});
  scores_table(w, results);
  w.close();
  faults_section(w, results);
  similarity_section(w, results);
  w.close();
  // The script comes last because it looks up the table as soon as it runs, so the rows must
  // already be in the document. Under a Content-Security-Policy with nonces, an inline script runs
  // only if its nonce equals the one in the policy, so the caller has to use the same value for
  // both.
  w.open("script", {{"nonce", nonce}});
  // HTML does not decode entities inside a script element, so the script has to go out as it is
  // written; quotes turned into entities would make it invalid.
  w.markup(kSortScript);
  w.close();
}

}  // namespace dbgrade::page
