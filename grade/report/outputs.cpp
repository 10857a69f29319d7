#include "report/outputs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "report/fault_groups.h"
#include "report/report.h"
#include "report/similarity_report.h"
#include "text/write_file.h"

namespace dbgrade {

namespace {

// "s1" to "s11": a scenario's column in the score tables. Built by appending:
// g++ 12 at -O3 takes a one-letter literal + std::string for an overlapping
// copy (a false -Wrestrict, GCC bug 105651).
std::string scenario_column(const Scenario& sc) {
  std::string column = "s";
  column += std::to_string(sc.number);
  return column;
}

// Seconds with one decimal, whatever the locale.
std::string tenths(double seconds) {
  constexpr long long kTenths = 10;
  const long long whole = std::llround(seconds * kTenths);
  return std::to_string(whole / kTenths) + "." + std::to_string(whole % kTenths);
}

// When and how a submission was graded, as scores.csv's last columns; empty
// where it was not.
void append_mark(std::vector<std::string>& row, const SubmissionResult& s) {
  const GradingMark& m = s.mark;
  const bool graded = !m.graded_at.empty();
  row.push_back(m.graded_at);
  row.push_back(graded ? tenths(m.seconds) : "");
  row.push_back(m.seed ? std::to_string(*m.seed) : "");
  row.push_back(m.options);
}

std::string join_csv(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(fields[i]);
  }
  return line + "\n";
}

// Whether a spreadsheet would read `field` as a formula: it begins with
// '=', '+', '-', '@', a tab or a carriage return. The lone "-" of a check
// that did not run is no formula, and stays as it is.
bool opens_formula(std::string_view field) {
  return !field.empty() && field != "-" &&
         std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

}  // namespace

std::string csv_field(std::string_view field) {
  // A spreadsheet would take such a cell for a formula: it is kept as text
  // by a leading quote.
  const bool formula = opens_formula(field);
  const bool quote = formula || field.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) return std::string(field);
  std::string quoted = formula ? "\"'" : "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string scores_csv(const ClassResults& results) {
  std::vector<std::string> header = {"submission", "status", "total"};
  for (const Scenario& sc : results.scenarios) header.push_back(scenario_column(sc));
  header.emplace_back("explore");
  for (const char* mark : {"graded_at", "seconds", "seed", "options"}) header.emplace_back(mark);
  std::string csv = join_csv(header);
  for (const SubmissionResult& s : results.submissions) {
    // Not graded is no number: its total and points are left empty, so
    // that no reader takes it for a 0.
    const bool graded = s.status != Status::kNotGraded;
    std::vector<std::string> row = {s.name, std::string(status_name(s.status)),
                                    graded ? std::to_string(s.total) : ""};
    for (size_t k = 0; k < results.scenarios.size(); ++k) {
      row.push_back(!graded ? "" : std::to_string(k < s.runs.size() ? s.runs[k].points : 0));
    }
    row.emplace_back(explore_state_name(s.explore.state));
    append_mark(row, s);
    csv += join_csv(row);
  }
  return csv;
}

std::string verdicts_csv(const ClassResults& results) {
  std::string csv = join_csv({"submission", "scenario", "verdict", "points"});
  for (const SubmissionResult& s : results.submissions) {
    for (size_t k = 0; k < s.runs.size() && k < results.scenarios.size(); ++k) {
      csv += join_csv({s.name, std::to_string(results.scenarios[k].number),
                       std::string(verdict_name(s.runs[k].verdict)),
                       std::to_string(s.runs[k].points)});
    }
  }
  return csv;
}

namespace {

// The differential check's part of a submission in scores.json.
nlohmann::ordered_json explore_json(const ExploreResult& e) {
  nlohmann::ordered_json explore = {{"state", explore_state_name(e.state)}};
  if (e.state != ExploreResult::State::kNotRun) {
    // A string: readers that hold numbers as doubles lose digits past 2^53.
    explore["seed"] = std::to_string(e.seed);
    explore["calls"] = e.calls;
    explore["sequences"] = e.sequences;
    explore["summary"] = e.summary;
  }
  if (e.state == ExploreResult::State::kDiffers) {
    explore["sequence"] = e.sequence;
    explore["expected"] = e.expected;
    explore["got"] = e.got;
    if (!e.memory_fault.empty()) explore["memory_fault"] = e.memory_fault;
    explore["replays"] = e.replays;
    explore["reproduced"] = e.reproduced;
  }
  if (e.state == ExploreResult::State::kError) explore["error"] = e.error;
  return explore;
}

// The platform's student, for a submission split out of its download.
void add_origin(nlohmann::ordered_json& entry, const Origin& o) {
  if (o.platform.empty()) return;
  entry["origin"] = {{"platform", o.platform},
                     {"id", o.id},
                     {"name", o.name},
                     {"late", o.late},
                     {"attempt", o.attempt}};
}

// Each fault the class's checks found: its submissions, the checked call
// with its answers, the one sentence of what is wrong and the
// representative's counterexample program.
nlohmann::ordered_json fault_groups_json(const ClassResults& results) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  size_t number = 0;
  for (const FaultGroup& g : fault_groups(results)) {
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const size_t m : g.members) names.push_back(results.submissions[m].name);
    const SubmissionResult& shown = results.submissions[g.representative];
    groups.push_back({{"group", ++number},
                      {"count", g.members.size()},
                      {"submissions", names},
                      {"operation", g.key.operation},
                      {"setup", g.key.setup},
                      {"call", g.key.call},
                      {"expected", g.key.expected},
                      {"got", g.key.got},
                      {"explanation", g.explanation},
                      {"representative", shown.name},
                      {"counterexample", shown.explore.counterexample}});
  }
  return groups;
}

// Each check of a scenario at which submissions failed, with their count.
nlohmann::ordered_json scenario_failures_json(const ClassResults& results) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const ScenarioFailureGroup& g : scenario_failure_groups(results)) {
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const size_t m : g.members) names.push_back(results.submissions[m].name);
    nlohmann::ordered_json entry = {{"scenario", g.scenario},
                                    {"check", g.check},
                                    {"line", g.line > 0 ? nlohmann::ordered_json(g.line) : nullptr},
                                    {"count", g.members.size()},
                                    {"submissions", names}};
    groups.push_back(entry);
  }
  return groups;
}

// One submission's entry of scores.json: its identity, status, total, each
// scenario's run, the check, and when and how it was graded.
nlohmann::ordered_json submission_json(const ClassResults& results, const SubmissionResult& s) {
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  for (size_t k = 0; k < s.runs.size() && k < results.scenarios.size(); ++k) {
    nlohmann::ordered_json run = {{"scenario", results.scenarios[k].number},
                                  {"verdict", verdict_name(s.runs[k].verdict)},
                                  {"points", s.runs[k].points}};
    if (s.runs[k].verdict == Verdict::kError) run["error"] = s.runs[k].error;
    if (!s.runs[k].memory_fault.empty()) run["memory_fault"] = s.runs[k].memory_fault;
    runs.push_back(run);
  }
  const nlohmann::ordered_json explore = explore_json(s.explore);
  nlohmann::ordered_json entry = {
      {"submission", s.name},
      {"path", s.path},
      {"sources_sha256", s.sources_digest.empty() ? s.mark.sources : s.sources_digest},
      {"status", status_name(s.status)},
      {"total", s.status == Status::kNotGraded ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(s.total)},
      {"scenarios", runs},
      {"explore", explore}};
  // When, in how long and how it was graded; null where it was not. The
  // seed as a string: JSON readers in JavaScript hold 53 bits of it.
  const GradingMark& m = s.mark;
  const bool graded = !m.graded_at.empty();
  entry["graded_at"] = graded ? nlohmann::ordered_json(m.graded_at) : nullptr;
  entry["seconds"] = graded ? nlohmann::ordered_json(m.seconds) : nullptr;
  entry["seed"] = m.seed ? nlohmann::ordered_json(std::to_string(*m.seed)) : nullptr;
  entry["options"] = graded ? nlohmann::ordered_json(m.options) : nullptr;
  add_origin(entry, s.origin);
  return entry;
}

}  // namespace

std::string scores_json(const ClassResults& results, const Limits& limits,
                        const Enforcement& enforcement) {
  nlohmann::ordered_json doc;
  const char* scope = enforcement.cgroup_version > 0 ? "box" : "process";
  doc["limits"] = {{"timeout_seconds", limits.timeout_seconds},
                   {"cpu_seconds", limits.cpu_seconds},
                   {"memory_bytes", limits.memory_bytes},
                   {"processes", limits.processes},
                   {"open_files", limits.open_files},
                   {"file_bytes", limits.file_bytes},
                   {"tmp_bytes", limits.tmp_bytes},
                   {"output_bytes", limits.output_bytes},
                   {"error_bytes", limits.error_bytes},
                   {"memory_processes_cpu_per", scope},
                   {"cgroup_version", enforcement.cgroup_version},
                   {"sandbox", enforcement.sandbox},
                   {"uid_per_box", enforcement.own_uids},
                   {"dev_shm", false},
                   {"proc_sys_read_only", enforcement.sandbox}};
  doc["scenarios"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < results.scenarios.size(); ++i) {
    const Scenario& sc = results.scenarios[i];
    nlohmann::ordered_json scenario = {
        {"number", sc.number}, {"label", sc.label}, {"points", sc.points}};
    if (i < results.course.visibility.size() && !results.course.visibility[i].empty()) {
      scenario["visibility"] = results.course.visibility[i];
    }
    doc["scenarios"].push_back(scenario);
  }
  const CoursePolicy& course = results.course;
  doc["course"] = {{"file", course.file},
                   {"check_points", course.check_points},
                   {"check_all_or_nothing", course.check_all_or_nothing},
                   {"counterexample", course.counterexample}};
  if (!course.check_visibility.empty()) doc["course"]["check_visibility"] = course.check_visibility;
  doc["submissions"] = nlohmann::ordered_json::array();
  for (const SubmissionResult& s : results.submissions) {
    doc["submissions"].push_back(submission_json(results, s));
  }
  doc["fault_groups"] = fault_groups_json(results);
  doc["scenario_failures"] = scenario_failures_json(results);
  // Names and paths are bytes, not always UTF-8: invalid sequences become
  // U+FFFD rather than failing the whole file.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string stderr_text(const std::vector<Scenario>& scenarios, const SubmissionResult& s) {
  std::string text;
  for (size_t k = 0; k < s.runs.size() && k < scenarios.size(); ++k) {
    const RunResult& r = s.runs[k];
    if (r.errors.empty()) continue;
    text += "--- scenario " + std::to_string(scenarios[k].number) + ": " + scenarios[k].label +
            " ---\n" + r.errors;
    if (r.errors.back() != '\n') text += '\n';
    if (r.errors_cut) text += "--- cut at the output limit ---\n";
  }
  return text;
}

void write_submission_files(const std::filesystem::path& out,
                            const std::vector<Scenario>& scenarios, const SubmissionResult& s) {
  const std::filesystem::path dir = out / s.name;
  make_folders(dir);
  write_file(dir / "report.txt", report_text(report_pieces(scenarios, s)));
  write_file(dir / "build.log", s.build_log);
  write_file(dir / "stderr.txt", stderr_text(scenarios, s));
  if (s.explore.state == ExploreResult::State::kDiffers) {
    write_file(dir / "counterexample.cpp", s.explore.counterexample);
    if (!s.explore.calls_json.empty()) write_file(dir / "calls.json", s.explore.calls_json);
  }
}

void write_score_tables(const std::filesystem::path& out, const ClassResults& results) {
  write_file(out / "scores.csv", scores_csv(results));
  write_file(out / "verdicts.csv", verdicts_csv(results));
}

void write_class_files(const std::filesystem::path& out, const ClassResults& results,
                       const Limits& limits, const Enforcement& enforcement) {
  write_score_tables(out, results);
  write_file(out / "scores.json", scores_json(results, limits, enforcement));
  write_file(out / "faults.csv", faults_csv(results));
  if (results.similarity.checked) write_file(out / "similarity.csv", similarity_csv(results));
}

int error_count(const ClassResults& results) {
  int errors = 0;
  for (const SubmissionResult& s : results.submissions) {
    for (const RunResult& r : s.runs) errors += r.verdict == Verdict::kError ? 1 : 0;
  }
  return errors;
}

int check_error_count(const ClassResults& results) {
  int errors = 0;
  for (const SubmissionResult& s : results.submissions) {
    errors += s.explore.state == ExploreResult::State::kError ? 1 : 0;
  }
  return errors;
}

std::string summary_table(const ClassResults& results) {
  constexpr size_t kMaxNameWidth = 32;
  size_t name_width = std::string("submission").size();
  for (const SubmissionResult& s : results.submissions) {
    name_width = std::max(name_width, std::min(kMaxNameWidth, display_width(printable(s.name))));
  }
  const size_t status_width = std::string("missing-files").size();
  const size_t total_width = std::string("total").size();
  // The differential check's result: "ok", "differs", "unfinished", "error" or "-".
  const size_t check_width = std::string("unfinished").size();
  // A scenario's column: a blank, then "s" and its number, or its points.
  constexpr size_t kScenarioWidth = 4;
  std::string table = fit_columns("submission", name_width) + "  " +
                      fit_columns("status", status_width) + "  total  " +
                      fit_columns("check", check_width);
  for (const Scenario& sc : results.scenarios) {
    table += fit_columns(scenario_column(sc), kScenarioWidth, true);
  }
  // When it was graded, to the minute: "2026-12-31 19:07".
  constexpr size_t kMinute = 16;
  table += "  " + fit_columns("graded", kMinute) + "\n";
  for (const SubmissionResult& s : results.submissions) {
    table += fit_columns(printable(s.name), name_width) + "  " +
             fit_columns(status_name(s.status), status_width) + "  " +
             fit_columns(s.status == Status::kNotGraded ? "-" : std::to_string(s.total),
                         total_width, true) +
             "  " + fit_columns(explore_state_name(s.explore.state), check_width);
    for (size_t k = 0; k < results.scenarios.size(); ++k) {
      const bool shown = s.status == Status::kGraded && k < s.runs.size();
      table += fit_columns(shown ? std::to_string(s.runs[k].points) : "-", kScenarioWidth, true);
    }
    const std::string& at = s.mark.graded_at;
    std::string when = at.size() >= kMinute ? at.substr(0, kMinute) : std::string("-");
    std::replace(when.begin(), when.end(), 'T', ' ');
    table += "  " + fit_columns(when, kMinute) + '\n';
  }
  const int errors = error_count(results);
  if (errors > 0) {
    table += "ERROR: the grader failed to carry out " + std::to_string(errors) +
             (errors == 1 ? " run" : " runs") + " (verdict ERROR, see the reports)\n";
  }
  const int checks = check_error_count(results);
  if (checks > 0) {
    table += "ERROR: the grader failed to carry out the differential check of " +
             std::to_string(checks) + (checks == 1 ? " submission" : " submissions") +
             " (check error, see the reports)\n";
  }
  return table;
}

}  // namespace dbgrade
