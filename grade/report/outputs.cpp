#include "report/outputs.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "report/report.h"
#include "report/similarity_report.h"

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

constexpr char kDelete = 0x7F;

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
  std::string csv = join_csv(header);
  for (const SubmissionResult& s : results.submissions) {
    std::vector<std::string> row = {s.name, std::string(status_name(s.status)),
                                    std::to_string(s.total)};
    for (const RunResult& r : s.runs) row.push_back(std::to_string(r.points));
    row.emplace_back(explore_state_name(s.explore.state));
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

std::string scores_json(const ClassResults& results, const Limits& limits,
                        const Enforcement& enforcement) {
  nlohmann::ordered_json doc;
  const char* scope = enforcement.cgroup_version > 0 ? "run" : "process";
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
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (size_t k = 0; k < s.runs.size() && k < results.scenarios.size(); ++k) {
      nlohmann::ordered_json run = {{"scenario", results.scenarios[k].number},
                                    {"verdict", verdict_name(s.runs[k].verdict)},
                                    {"points", s.runs[k].points}};
      if (s.runs[k].verdict == Verdict::kError) run["error"] = s.runs[k].error;
      runs.push_back(run);
    }
    const ExploreResult& e = s.explore;
    nlohmann::ordered_json explore = {{"state", explore_state_name(e.state)}};
    if (e.state != ExploreResult::State::kNotRun) {
      explore["seed"] = e.seed;
      explore["calls"] = e.calls;
      explore["sequences"] = e.sequences;
      explore["summary"] = e.summary;
    }
    if (e.state == ExploreResult::State::kDiffers) {
      explore["sequence"] = e.sequence;
      explore["expected"] = e.expected;
      explore["got"] = e.got;
    }
    doc["submissions"].push_back({{"submission", s.name},
                                  {"path", s.path},
                                  {"sources_sha256", s.sources_digest},
                                  {"status", status_name(s.status)},
                                  {"total", s.total},
                                  {"scenarios", runs},
                                  {"explore", explore}});
  }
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

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path part = path;
  part += ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  std::error_code ec;
  if (out) std::filesystem::rename(part, path, ec);
  if (!out || ec) {
    std::filesystem::remove(part, ec);
    throw std::runtime_error("cannot write " + path.string());
  }
}

void write_submission_files(const std::filesystem::path& out,
                            const std::vector<Scenario>& scenarios, const SubmissionResult& s) {
  const std::filesystem::path dir = out / s.name;
  std::filesystem::create_directories(dir);
  write_file(dir / "report.txt", report_text(report_pieces(scenarios, s)));
  write_file(dir / "build.log", s.build_log);
  write_file(dir / "stderr.txt", stderr_text(scenarios, s));
  if (s.explore.state == ExploreResult::State::kDiffers) {
    write_file(dir / "counterexample.cpp", s.explore.counterexample);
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
  if (results.similarity.checked) write_file(out / "similarity.csv", similarity_csv(results));
}

int error_count(const ClassResults& results) {
  int errors = 0;
  for (const SubmissionResult& s : results.submissions) {
    for (const RunResult& r : s.runs) errors += r.verdict == Verdict::kError ? 1 : 0;
  }
  return errors;
}

std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if ((c >= 0 && c < ' ') || c == kDelete) c = '?';
  }
  return shown;
}

std::string summary_table(const ClassResults& results) {
  constexpr size_t kMaxNameWidth = 32;
  size_t name_width = std::string("submission").size();
  for (const SubmissionResult& s : results.submissions) {
    name_width = std::max(name_width, std::min(kMaxNameWidth, printable(s.name).size()));
  }
  auto pad = [](std::string s, size_t width, bool right) {
    if (s.size() > width) s = s.substr(0, width - 1) + "~";
    const std::string fill(width - s.size(), ' ');
    return right ? fill + s : s + fill;
  };
  const size_t status_width = std::string("missing-files").size();
  const size_t total_width = std::string("total").size();
  // A scenario's column: a blank, then "s" and its number, or its points.
  constexpr size_t kScenarioWidth = 4;
  std::string table =
      pad("submission", name_width, false) + "  " + pad("status", status_width, false) + "  total";
  for (const Scenario& sc : results.scenarios) {
    table += pad(scenario_column(sc), kScenarioWidth, true);
  }
  table += '\n';
  for (const SubmissionResult& s : results.submissions) {
    table += pad(printable(s.name), name_width, false) + "  " +
             pad(std::string(status_name(s.status)), status_width, false) + "  " +
             pad(std::to_string(s.total), total_width, true);
    for (const RunResult& r : s.runs) {
      table +=
          pad(s.status == Status::kGraded ? std::to_string(r.points) : "-", kScenarioWidth, true);
    }
    table += '\n';
  }
  const int errors = error_count(results);
  if (errors > 0) {
    table += "ERROR: the grader failed to carry out " + std::to_string(errors) +
             (errors == 1 ? " run" : " runs") + " (verdict ERROR, see the reports)\n";
  }
  return table;
}

}  // namespace dbgrade
