/*
 * Turns the results of a graded class into a single JUnit XML string. junit_xml() works in two
 * passes: cases_of() first reduces each submission to Case values and Counts adds them up, because
 * the totals are attributes of opening tags and must be known before any case is written. The
 * second pass appends to XmlOut in document order. XmlOut keeps a stack of open tags that gives
 * both the indentation and the closing names, so calls to open() and close() have to balance.
 */
#include "report/junit.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "report/report.h"
#include "text/escape.h"

namespace dbgrade {

namespace {

constexpr int kTimeDecimals = 3;
constexpr size_t kTimeChars = 32;  // room for any double in fixed notation with 3 decimals

// Seconds as JUnit writes them: a plain decimal with a '.', whatever the
// locale.
std::string seconds_text(double seconds) {
  std::array<char, kTimeChars> buf{};
  // A negative duration is written as 0.000; 1.23456 comes out as 1.235.
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), seconds < 0 ? 0 : seconds,
                                    std::chars_format::fixed, kTimeDecimals);
  // to_chars() writes no terminating zero, so the end of the text is taken from result.ptr.
  std::string text(buf.data(), result.ptr);
  return text;
}

// Builds the document; attribute values and text go through xml_text().
class XmlOut {
 public:
  // Only attribute values are escaped: the tag and the attribute names go out as given and must
  // already be valid XML names. With `empty` set the tag closes itself and is not put on the
  // stack, so no close() may follow it.
  void open(std::string_view tag, const std::vector<std::pair<std::string, std::string>>& attrs,
            bool empty = false) {
    out_ += indent() + "<" + std::string(tag);
    for (const auto& [name, value] : attrs)
      out_ += " " + name + "=\"" + xml_text(value, true) + "\"";
    if (empty) {
      out_ += "/>\n";
      return;
    }
    out_ += ">\n";
    // Pushed after the tag is written, so that the tag stands at its parent's depth and only its
    // children are indented further.
    open_.emplace_back(tag);
  }
  void close() {
    // Needs an open tag. The name is copied because pop_back() destroys it, and the pop comes
    // before indent() so that the closing tag lines up with its opening one.
    const std::string tag = open_.back();
    open_.pop_back();
    out_ += indent() + "</" + tag + ">\n";
  }
  // <tag attrs>text</tag>; the text kept as it is, without indentation.
  void element(std::string_view tag, const std::vector<std::pair<std::string, std::string>>& attrs,
               std::string_view text) {
    out_ += indent() + "<" + std::string(tag);
    for (const auto& [name, value] : attrs)
      out_ += " " + name + "=\"" + xml_text(value, true) + "\"";
    out_ += ">" + xml_text(text) + "</" + std::string(tag) + ">\n";
  }
  [[nodiscard]] const std::string& text() const { return out_; }

 private:
  [[nodiscard]] std::string indent() const {
    std::string blanks;
    // Two blanks per open tag: a <failure> inside testsuites, testsuite and testcase has three
    // open above it and starts after six blanks.
    blanks.assign(2 * open_.size(), ' ');
    return blanks;
  }
  std::string out_;
  std::vector<std::string> open_;
};

// One testcase, before it is written.
struct Case {
  std::string name;
  double seconds = 0;
  JunitKind kind = JunitKind::kPassed;
  std::string type;     // the verdict's name, for <failure> and <error>
  std::string message;  // one line
  std::string body;     // the report lines, for <failure> and <error>
  std::string out;      // <system-out>
  std::string err;      // <system-err>
};

// The marker of an abnormal end without its ">>> " and line end.
std::string marker_message(const std::vector<ReportPiece>& pieces, int scenario) {
  // The first marker piece of the scenario decides; "\n>>> stopped\n" gives "stopped". Without a
  // marker the result is empty, and cases_of() puts a general sentence in its place.
  for (const ReportPiece& piece : pieces) {
    if (piece.kind != ReportPiece::Kind::kMarker || piece.scenario != scenario) continue;
    std::string text = piece.text;
    while (!text.empty() && (text.front() == '\n')) text.erase(0, 1);
    // rfind() with position 0 tests only the start, so a ">>> " further on in the text stays.
    if (text.rfind(">>> ", 0) == 0) text.erase(0, 4);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  return "";
}

std::string scenario_report(const std::vector<ReportPiece>& pieces, int scenario) {
  std::string text;
  for (const ReportPiece& piece : pieces) {
    if (piece.scenario == scenario) text += piece.text;
  }
  return text;
}

std::string not_built_message(Status status) {
  if (status == Status::kNotGraded) return "not graded: the grading stopped before it finished";
  return status == Status::kMissingFiles
             ? "not built: database.h, exceptions.h or database.cpp is missing"
             : "not built: the submission does not compile";
}

// Gives one case per scenario, in the class's order, whether or not the submission was built, and
// one more at the end if the differential check ran: 11 scenarios make 11 or 12 cases.
std::vector<Case> cases_of(const ClassResults& results, const SubmissionResult& s) {
  const std::vector<ReportPiece> pieces = report_pieces(results.scenarios, s);
  std::vector<Case> cases;
  for (size_t k = 0; k < results.scenarios.size(); ++k) {
    const Scenario& scenario = results.scenarios[k];
    Case c;
    c.name = scenario.label;
    // Runs are matched to scenarios by index, so the second condition also guards s.runs[k] below.
    if (s.status != Status::kGraded || k >= s.runs.size()) {
      // A submission that does not build is broken, not left out.
      c.kind = junit_kind(Verdict::kNotBuilt);
      c.type = verdict_name(Verdict::kNotBuilt);
      c.message = not_built_message(s.status);
      c.body = c.message + " (the testsuite's system-out holds the compiler's messages)\n";
      cases.push_back(std::move(c));
      continue;
    }
    const RunResult& run = s.runs[k];
    c.seconds = run.seconds;
    c.kind = junit_kind(run.verdict);
    c.type = verdict_name(run.verdict);
    c.out = run.output;
    c.err = run.errors;
    // Pieces are selected by the scenario's number, not by the index k.
    c.body = scenario_report(pieces, scenario.number);
    if (c.kind == JunitKind::kFailure || c.kind == JunitKind::kError) {
      c.message = marker_message(pieces, scenario.number);
      // The fallback must come before the verdict's name is prefixed, since the message is never
      // empty after that.
      if (c.message.empty()) c.message = "a check failed or an exception escaped the scenario";
      c.message = c.type + ": " + c.message;
    }
    cases.push_back(std::move(c));
  }
  const ExploreResult& e = s.explore;
  // A check that ran but ended in none of the states tested below keeps the default kind and
  // counts as passed.
  if (e.state != ExploreResult::State::kNotRun) {
    Case c;
    c.name = "differential check";
    c.seconds = e.seconds;
    c.out = e.summary + "\n";
    if (e.state == ExploreResult::State::kDiffers) {
      c.kind = JunitKind::kFailure;
      c.type = "DIFFERS";
      // The check reports; the score is the scenarios' alone.
      c.message = e.summary + "; the scenarios' " +
                  (s.total == 1 ? std::string("1 point stands")
                                : std::to_string(s.total) + " points stand");
      c.body = "expected: " + e.expected + "\ngot: " + e.got + "\n\n" + e.counterexample;
    } else if (e.state == ExploreResult::State::kUnfinished ||
               e.state == ExploreResult::State::kError) {
      // No verdict: the check did not do its work.
      c.kind = JunitKind::kError;
      c.type = e.state == ExploreResult::State::kError ? "ERROR" : "UNFINISHED";
      c.message = e.summary;
      c.body = e.summary + "\n";
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// The counts of a testsuite or of the whole document.
struct Counts {
  size_t tests = 0;
  size_t failures = 0;
  size_t errors = 0;
  size_t skipped = 0;
  double seconds = 0;

  // Each case counts once in tests and at most once in the other three, so the passed ones are
  // what remains.
  void add(const Case& c) {
    ++tests;
    failures += c.kind == JunitKind::kFailure ? 1 : 0;
    errors += c.kind == JunitKind::kError ? 1 : 0;
    skipped += c.kind == JunitKind::kSkipped ? 1 : 0;
    seconds += c.seconds;
  }
  void add(const Counts& o) {
    tests += o.tests;
    failures += o.failures;
    errors += o.errors;
    skipped += o.skipped;
    seconds += o.seconds;
  }
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> attributes(
      const std::string& name) const {
    // Times are summed unrounded and rounded only here: two cases of 0.0004 s each show 0.000,
    // while their suite shows 0.001.
    return {{"name", name},
            {"tests", std::to_string(tests)},
            {"failures", std::to_string(failures)},
            {"errors", std::to_string(errors)},
            {"skipped", std::to_string(skipped)},
            {"time", seconds_text(seconds)}};
  }
};

void write_case(XmlOut& xml, const std::string& suite, const Case& c) {
  xml.open("testcase", {{"classname", suite}, {"name", c.name}, {"time", seconds_text(c.seconds)}});
  switch (c.kind) {
    case JunitKind::kFailure:
      xml.element("failure", {{"message", c.message}, {"type", c.type}}, c.body);
      break;
    case JunitKind::kError:
      xml.element("error", {{"message", c.message}, {"type", c.type}}, c.body);
      break;
    case JunitKind::kSkipped:
      xml.open("skipped", {{"message", c.message}}, true);
      break;
    // A passed case gets no result element; its absence is what tells a reader that the case
    // passed.
    case JunitKind::kPassed:
      break;
  }
  if (!c.out.empty()) xml.element("system-out", {}, c.out);
  if (!c.err.empty()) xml.element("system-err", {}, c.err);
  xml.close();
}

// A suite's <properties>: when and how it was graded, and the check's seed.
void suite_properties(XmlOut& xml, const SubmissionResult& s) {
  const GradingMark& mark = s.mark;
  const bool checked = s.explore.state != ExploreResult::State::kNotRun;
  // With neither a grading mark nor a check there is nothing to list, and the whole element is
  // left out.
  if (!mark.graded_at.empty() || checked) {
    xml.open("properties", {});
    if (!mark.graded_at.empty()) {
      xml.open("property", {{"name", "graded_at"}, {"value", mark.graded_at}}, true);
      // The time of the grading as recorded in the mark, unlike the suite's time attribute, which
      // is the sum of its cases.
      xml.open("property", {{"name", "seconds"}, {"value", seconds_text(mark.seconds)}}, true);
      xml.open("property", {{"name", "options"}, {"value", mark.options}}, true);
      // Tests whether a seed is present, not its value, so a seed of 0 is written too.
      if (mark.seed) {
        xml.open("property", {{"name", "seed"}, {"value", std::to_string(*mark.seed)}}, true);
      }
    }
    // The check's seed as text, whole: it repeats the check with --explore-seed.
    if (checked) {
      xml.open("property", {{"name", "explore_seed"}, {"value", std::to_string(s.explore.seed)}},
               true);
    }
    xml.close();
  }
}

}  // namespace

JunitKind junit_kind(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return JunitKind::kPassed;
    case Verdict::kFail:
    case Verdict::kOutputLimit:
      return JunitKind::kFailure;
    case Verdict::kCrash:
    case Verdict::kExit:
    case Verdict::kTimeout:
    case Verdict::kError:
    case Verdict::kNotBuilt:
      return JunitKind::kError;
  }
  // Reached only by a value outside the enumerators above; counting it as an error keeps it from
  // passing unnoticed.
  return JunitKind::kError;
}

std::string xml_text(std::string_view raw, bool attribute) {
  return markup::escape(raw, attribute ? markup::Place::kXmlAttribute : markup::Place::kXml);
}

std::string junit_xml(const ClassResults& results) {
  std::vector<std::vector<Case>> suites;
  suites.reserve(results.submissions.size());
  Counts all;
  std::vector<Counts> counts;
  // First pass: suites and counts each gain one entry per submission, in the same order, so that
  // index i below fits all three lists.
  for (const SubmissionResult& s : results.submissions) {
    suites.push_back(cases_of(results, s));
    Counts suite;
    for (const Case& c : suites.back()) suite.add(c);
    all.add(suite);
    counts.push_back(suite);
  }
  XmlOut xml;
  xml.open("testsuites", all.attributes("dbtable-grade"));
  for (size_t i = 0; i < results.submissions.size(); ++i) {
    const SubmissionResult& s = results.submissions[i];
    std::vector<std::pair<std::string, std::string>> attributes = counts[i].attributes(s.name);
    // When it was graded (JUnit's timestamp has no zone: it is UTC), and how.
    const GradingMark& mark = s.mark;
    if (!mark.graded_at.empty()) {
      std::string timestamp = mark.graded_at;
      // "2026-12-31T19:07:05Z" becomes "2026-12-31T19:07:05". back() needs a non-empty string,
      // which the condition above ensures.
      if (timestamp.back() == 'Z') timestamp.pop_back();
      attributes.emplace_back("timestamp", timestamp);
    }
    xml.open("testsuite", attributes);
    suite_properties(xml, s);
    for (const Case& c : suites[i]) write_case(xml, s.name, c);
    // This is the system-out to which the bodies of the unbuilt cases refer. It belongs to the
    // suite, not to a case, and follows the testcases.
    if (s.status != Status::kGraded && !s.build_log.empty()) {
      xml.element("system-out", {}, s.build_log);
    }
    xml.close();
  }
  xml.close();
  // An XML declaration may stand only at the very start of a document, so it is put in front of
  // the finished text.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml.text();
}

}  // namespace dbgrade
