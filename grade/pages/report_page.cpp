// The report page of one submission, NAME/report.html: its facts and files,
// the table of its scenarios, its report with the lines styled and its build
// log.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_frame.h"
#include "pages/pages.h"
#include "protocol/printed.h"
#include "report/report.h"
#include "text/html.h"

namespace dbgrade::page {

using html::Writer;

namespace {

constexpr size_t kKiB = 1024;
// 256 * 1024 is 262144 bytes; build_log() cuts a longer log there and says so below it.
constexpr size_t kMaxLogShown = 256 * kKiB;  // bytes of a build log shown in a page

// Writes `text` line by line, each line but its line end inside a <span> of
// `cls`; cls empty, or a line for which `styled` says no, is written plain.
template <typename Styled>
void lines(Writer& w, std::string_view text, Styled styled) {
  // For "a\n\nb" this writes a, two line ends and b. Line ends stay outside the spans, so the text
  // comes out with the line ends it had. A text that ends in '\n' leaves nothing after it, and the
  // loop stops without adding an empty line.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // An empty line is not passed to styled, so the callers' functions can count on at least one
    // character and no empty span is written.
    const std::string cls = line.empty() ? std::string() : styled(line);
    if (cls.empty()) {
      w.text(line);
    } else {
      w.element("span", line, {{"class", cls}});
    }
    // This must leave before remove_prefix(): npos + 1 wraps to 0, nothing would be removed and
    // the loop would not end.
    if (end == std::string_view::npos) break;
    w.text("\n");
    text.remove_prefix(end + 1);
  }
}

void report_lines(Writer& w, const std::vector<ReportPiece>& pieces) {
  using Kind = ReportPiece::Kind;
  for (const ReportPiece& piece : pieces) {
    std::string_view text = piece.text;
    // There is no default case, so a new kind needs a case here or its text will be absent from
    // the page.
    switch (piece.kind) {
      case Kind::kHeader: {
        // The line end is taken off and written after the span. The style sheet shows a header as
        // an inline-block, and a break inside such a block does not end the line around it.
        const bool ends = !text.empty() && text.back() == '\n';
        if (ends) text.remove_suffix(1);
        // The id is the target of the links in scenario_table(). Both sides build it from the
        // scenario's number, not its position, and must change together.
        w.element("span", text,
                  {{"class", "own head"}, {"id", "scenario-" + std::to_string(piece.scenario)}});
        if (ends) w.text("\n");
        break;
      }
      case Kind::kResult: {
        // The word is looked for in the whole piece, and the answer then styles each of its lines.
        // A result without PASS, whatever the reason, gets the failing colour.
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
      case Kind::kExplore:
        lines(w, text, [](std::string_view line) {
          // rfind() with position 0 tries the start of the line and nowhere else, so this asks
          // whether the line begins with "  got:", two spaces included.
          return line.rfind("  got:", 0) == 0 ? std::string("failure") : std::string("own");
        });
        break;
      case Kind::kWarnings:
      case Kind::kScenarioSource:
        lines(w, text, [](std::string_view) { return std::string("own"); });
        break;
      case Kind::kOutput:
        // A line that holds what the library printed ("| ...") is never
        // styled as one of the judge's.
        lines(w, text, [](std::string_view line) {
          // The mark is tested as well as the wording, because a library can itself print a line
          // that ends in "failed at 104"; such a line stays plain.
          const bool printed = line.rfind(wire::kPrintedMark, 0) == 0;
          return !printed && is_check_failure_line(line) ? std::string("failure") : std::string();
        });
        break;
    }
  }
}

// "12.3 s".
std::string seconds_text(double seconds) {
  constexpr double kTenths = 10;
  // Rounds to whole tenths before splitting, so a carry reaches the seconds: 59.96 gives 599.6,
  // plus a half 600.1, cut to 600, and so "60.0 s". Adding a half rounds correctly for values from
  // zero up, so the time must not be negative.
  const auto tenths = static_cast<long long>(seconds * kTenths + 0.5);            // NOLINT
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";  // NOLINT
}

void report_header(Writer& w, const ClassResults& results, const SubmissionResult& s) {
  w.open("nav", {{"aria-label", "Pages"}});
  // The report lies in a folder of its own below the output directory, so the class page is one
  // level up, while the file links further down are relative to this folder.
  w.element("a", "\u2190 Class results", {{"href", "../index.html"}});
  w.close();
  w.open("header");
  w.open("h1");
  w.text("Report of ");
  w.element("span", s.name, {{"class", "name"}});
  w.close();
  w.open("dl", {{"class", "facts"}});
  w.element("dt", "Status");
  // The status name is part of the class, so renaming a status also means renaming its .st- rule
  // in kStyle. A status without a rule is shown as ordinary text.
  w.element("dd", status_name(s.status), {{"class", "st-" + std::string(status_name(s.status))}});
  w.element("dt", "Total");
  w.open("dd");
  w.element("span", std::to_string(s.total), {{"class", "total"}});
  w.text(" of " + std::to_string(max_total(results)) + " points");
  w.close();
  // An empty platform means there is no origin to show, and the student and attempt rows are left
  // out.
  if (!s.origin.platform.empty()) {
    const Origin& o = s.origin;
    // The last branch takes any other non-empty platform, so a new one needs a branch of its own
    // before it.
    const std::string platform = o.platform == "canvas"   ? "Canvas user "
                                 : o.platform == "moodle" ? "Moodle participant "
                                                          : "Blackboard user ";
    w.element("dt", "Student");
    w.open("dd", {{"class", "student"}});
    w.text(o.name + " (" + platform + o.id + ")");
    if (o.late) w.element("span", "LATE", {{"class", "late"}});
    w.close();
    if (!o.attempt.empty()) {
      w.element("dt", "Attempt");
      w.element("dd", o.attempt);
    }
  }
  w.element("dt", "Directory");
  w.open("dd");
  w.element("code", s.path);
  w.close();
  // Without a grading time the options row is left out too, as both come from the same mark.
  if (!s.mark.graded_at.empty()) {
    std::string when = s.mark.graded_at;
    // The 'T' between date and time is replaced before the final 'Z' becomes " UTC". In the other
    // order the T of UTC would be turned into a space as well.
    std::replace(when.begin(), when.end(), 'T', ' ');
    if (!when.empty() && when.back() == 'Z') when.replace(when.size() - 1, 1, " UTC");
    w.element("dt", "Graded");
    w.element("dd", when + ", in " + seconds_text(s.mark.seconds));
    w.element("dt", "Options");
    w.open("dd");
    std::string how = s.mark.options;
    // The test asks whether there is a seed, not what it is, so a seed of 0 is printed too.
    if (s.mark.seed) how += " --explore-seed " + std::to_string(*s.mark.seed);
    w.element("code", how);
    w.close();
  }
  w.close();
  w.open("p", {{"class", "files"}});
  w.text("Files: ");
  w.element("a", "report.txt", {{"href", "report.txt"}});
  w.text(" \u00B7 ");
  w.element("a", "build.log", {{"href", "build.log"}});
  w.text(" \u00B7 ");
  w.element("a", "stderr.txt", {{"href", "stderr.txt"}});
  // The counterexample is linked only when the differential check found a difference; the three
  // links above are written for any submission.
  if (s.explore.state == ExploreResult::State::kDiffers) {
    w.text(" \u00B7 ");
    w.element("a", "counterexample.cpp", {{"href", "counterexample.cpp"}});
  }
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
  // The rows come from the class's scenarios and not from the runs, so the table has the same rows
  // for each submission, even one with fewer runs.
  for (size_t i = 0; i < results.scenarios.size(); ++i) {
    const Scenario& scenario = results.scenarios[i];
    const RunResult none;
    // Runs are matched to scenarios by position. Where the runs end early, a default RunResult
    // supplies the verdict and points; it is declared outside this expression because run refers
    // to it until the row is done.
    const RunResult& run = i < s.runs.size() ? s.runs[i] : none;
    w.open("tr");
    w.open("th", {{"scope", "row"}});
    // Appended to: "S" + std::string trips a false -Wrestrict in g++ 12 at -O3
    // (GCC bug 105651).
    std::string link = "S";
    link += std::to_string(scenario.number) + " " + scenario.label;
    w.element("a", link, {{"href", "#scenario-" + std::to_string(scenario.number)}});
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
  // The samples carry the same classes that report_lines() gives out, so the legend follows the
  // style sheet by itself but must be edited when a class there changes its meaning. The last
  // sample has no class, as printed lines are written plain.
  w.open("ul", {{"class", "legend"}});
  w.open("li");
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
  w.open("li");
  w.element("code", std::string(wire::kPrintedMark));
  w.text(" at the start of a line: the line holds what the library printed");
  w.close();
  w.close();
  // A tabindex of 0 lets the box take the keyboard focus, so that long lines can be scrolled
  // without a mouse; the role and label give it a name in a screen reader.
  w.open("div",
         {{"class", "scroll"}, {"role", "region"}, {"aria-label", "Report"}, {"tabindex", "0"}});
  w.open("pre", {{"class", "report"}});
  report_lines(w, report_pieces(results.scenarios, s));
  w.close();
  w.close();
}

void build_log(Writer& w, const SubmissionResult& s) {
  const std::string_view log(s.build_log);
  // substr() stops at the end of the text, so a shorter log is taken whole. Comparing the two
  // sizes later tells whether anything was cut; a log of exactly the limit gets no note.
  const std::string_view shown = log.substr(0, kMaxLogShown);
  const auto write_log = [&] {
    w.open(
        "div",
        {{"class", "scroll"}, {"role", "region"}, {"aria-label", "Build log"}, {"tabindex", "0"}});
    w.element("pre", shown, {{"class", "log"}});
    w.close();
    if (shown.size() < log.size()) {
      w.element("p",
                "Cut after " + std::to_string(kMaxLogShown / kKiB) + " KiB; build.log has it all.",
                {{"class", "note"}});
    }
  };
  // A submission that was not graded has its log in the open, with the heading kept even when the
  // log is empty. For a graded one the log is folded away, or left out when empty.
  if (s.status != Status::kGraded) {
    w.element("h2", "Build log", {{"id", "build-log"}});
    write_log();
  } else if (!log.empty()) {
    w.open("details");
    // This is the size of the whole log, which can be more than the part shown under it.
    w.element("summary", "Build log (" + plural(log.size(), "byte", "bytes") + ")");
    write_log();
    w.close();
  }
}

}  // namespace

void report_contents(Writer& w, const ClassResults& results, const SubmissionResult& submission) {
  report_header(w, results, submission);
  w.open("main");
  // The table is for graded submissions alone, while the report and the build log are written for
  // any status.
  if (submission.status == Status::kGraded) scenario_table(w, results, submission);
  report_section(w, results, submission);
  build_log(w, submission);
  w.close();
}

}  // namespace dbgrade::page
