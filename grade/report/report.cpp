/*
 * Composes a submission's text report as an ordered list of pieces, which report_text joins.
 * report_pieces drives the rest: for a built submission it pairs each scenario with the run at the
 * same index and adds header, output, abnormal end, result and memory fault; for any other it adds
 * one marker from not_built_line. The total follows in both cases, then the sections for the
 * differential check, the failed scenarios' source and the compiler's warnings. A section or
 * abnormal end with nothing to say comes back as an empty string, and no piece is added for it.
 */
#include "report/report.h"

#include <sstream>

#include <cstring>
#include <string>

#include "report/build_failure.h"
#include "report/fault_groups.h"
#include "report/warnings.h"

namespace dbgrade {

namespace {

// "SIGSEGV" for 11, or "" for a number the C library has no name for.
std::string signal_name(int signal) {
  // sigabbrev_np is a glibc function that returns the name without its prefix, "SEGV" for 11, and
  // null for an unknown number, from which no std::string may be built.
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::string();
}

// The line that says how a run ended without reporting its result, or ""
// when it did report one.
std::string abnormal_end(const RunResult& run) {
  // The switch has no default label, so a compiler that checks enum switches can point out a
  // verdict added later without a case here.
  switch (run.verdict) {
    case Verdict::kCrash: {
      std::string line = ">>> crashed: signal " + std::to_string(run.signal);
      const std::string name = signal_name(run.signal);
      if (!name.empty()) line += " (" + name + ")";
      return line + "\n";
    }
    case Verdict::kExit:
      return ">>> exited with status " + std::to_string(run.exit_status) + " before its result\n";
    case Verdict::kTimeout:
      // A positive cpu_seconds selects the wording for the processor time limit; otherwise the
      // line gives timeout_seconds.
      if (run.cpu_seconds > 0) {
        return ">>> cpu time limit of " + std::to_string(run.cpu_seconds) + " s exceeded\n";
      }
      return ">>> timed out after " + std::to_string(run.timeout_seconds) + " s\n";
    case Verdict::kError:
      return ">>> grading error: " + run.error + "\n";
    case Verdict::kOutputLimit:
      return ">>> output limit exceeded\n";
    case Verdict::kPass:
    case Verdict::kFail:
    case Verdict::kNotBuilt:
      break;
  }
  return "";
}

// "1 call", "2 calls".
std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why the submission was not built. For missing files, the reason its
// build log gives ("Not built: ...", with the files or folders it names on
// the lines below), when it gives one; the names in it are printable already.
std::string not_built_line(const SubmissionResult& submission) {
  if (submission.status == Status::kNotGraded) return ">>> not graded: its grading was stopped\n";
  if (submission.status != Status::kMissingFiles) {
    // A link that failed for want of members says which, before the
    // linker's own lines.
    const MissingMembers missing = missing_members(submission.build_log);
    // Names found in the log give a more useful line than the general one about not compiling,
    // which stays for every other build failure.
    if (!missing.names.empty()) {
      return ">>> not built: the submission does not define " + member_list(missing) +
             ", which the grader calls (build.log)\n";
    }
    return ">>> not built: the submission does not compile (build.log)\n";
  }
  const std::string& log = submission.build_log;
  const std::string marker = "Not built: ";
  const size_t at = log.find(marker);
  // The marker counts only at the start of the log or of a line, and only its first occurrence is
  // looked at; otherwise the general line about missing files is used.
  if (at == std::string::npos || (at > 0 && log[at - 1] != '\n')) {
    return ">>> not built: database.h, exceptions.h or database.cpp is missing (build.log)\n";
  }
  std::string why = log.substr(at + marker.size());
  // The rest of the log is kept, further lines included. One final line end is dropped because the
  // return adds its own: "Not built: no files\n" becomes ">>> not built: no files\n".
  if (!why.empty() && why.back() == '\n') why.pop_back();
  return ">>> not built: " + why + "\n";
}

// What each scenario that did not pass tested, a piece of its own each.
void add_scenario_sources(const std::vector<Scenario>& scenarios,
                          const SubmissionResult& submission, std::vector<ReportPiece>& pieces) {
  // Scenarios and runs match by index, so the loop stops at the end of the shorter list.
  for (size_t i = 0; i < scenarios.size() && i < submission.runs.size(); ++i) {
    std::string source = scenario_source_section(scenarios[i], submission.runs[i]);
    if (!source.empty()) {
      pieces.push_back(
          {ReportPiece::Kind::kScenarioSource, scenarios[i].number, std::move(source)});
    }
  }
}

// A memory fault of a scenario's sanitized run, under its result.
std::string memory_fault_lines(const RunResult& run) {
  std::string fault =
      ">>> Memory fault, in the run built with the sanitizers: " + run.memory_fault + "\n";
  std::istringstream lines(run.memory_report);
  for (std::string line; std::getline(lines, line);) fault += ">>>   " + line + "\n";
  return fault;
}

}  // namespace

std::vector<ReportPiece> report_pieces(const std::vector<Scenario>& scenarios,
                                       const SubmissionResult& submission) {
  using Kind = ReportPiece::Kind;
  std::vector<ReportPiece> pieces;
  if (submission.status != Status::kGraded) {
    // scenario_test in platform_result.cpp reads this text through pieces.front() for an unbuilt
    // submission, so the marker has to stay the first piece.
    pieces.push_back({Kind::kMarker, 0, not_built_line(submission)});
  } else {
    for (size_t i = 0; i < scenarios.size() && i < submission.runs.size(); ++i) {
      const Scenario& scenario = scenarios[i];
      const RunResult& run = submission.runs[i];
      pieces.push_back(
          {Kind::kHeader, scenario.number,
           ">>> Test: " + scenario.label + " (" + std::to_string(scenario.points) + ")\n"});
      if (!run.output.empty()) pieces.push_back({Kind::kOutput, scenario.number, run.output});
      std::string marker = abnormal_end(run);
      if (!marker.empty()) {
        // The marker stands on a line of its own, also after output that
        // stopped in the middle of a line.
        if (!run.output.empty() && run.output.back() != '\n') marker.insert(0, 1, '\n');
        pieces.push_back({Kind::kMarker, scenario.number, std::move(marker)});
      }
      pieces.push_back(
          {Kind::kResult, scenario.number,
           std::string(">>> Result: ") + (run.verdict == Verdict::kPass ? "PASS" : "FAIL") + "\n"});
      // The fault comes from the run built with the sanitizers, so it is added whatever the
      // verdict and can stand under a PASS.
      if (!run.memory_fault.empty()) {
        pieces.push_back({Kind::kMarker, scenario.number, memory_fault_lines(run)});
      }
    }
  }
  pieces.push_back(
      {Kind::kTotal, 0, ">>> TOTAL POINTS: " + std::to_string(submission.total) + "\n"});
  std::string explore = explore_section(submission.explore);
  if (!explore.empty()) pieces.push_back({Kind::kExplore, 0, std::move(explore)});
  if (submission.status == Status::kGraded) add_scenario_sources(scenarios, submission, pieces);
  // Warnings are taken from the build log whatever the status, so a submission that failed to
  // compile can have this piece too.
  std::string warnings = warnings_section(compiler_warnings(submission.build_log));
  if (!warnings.empty()) pieces.push_back({Kind::kWarnings, 0, std::move(warnings)});
  return pieces;
}

std::string scenario_source_section(const Scenario& scenario, const RunResult& run) {
  if (scenario.source.empty() || run.verdict == Verdict::kPass ||
      run.verdict == Verdict::kNotBuilt || run.verdict == Verdict::kError) {
    return "";
  }
  int failed_line = 0;
  const std::string check = failed_check(run, &failed_line);
  const int last = scenario.line + static_cast<int>(scenario.source.size()) - 1;
  const bool at_check = failed_line >= scenario.line && failed_line <= last;
  std::string text = "\nscenario " + std::to_string(scenario.number) + ", " + scenario.label + ": ";
  text += at_check ? "its lines in the grader, up to the check that failed:\n"
                   : "its lines in the grader (no check failed: " + check + "):\n";
  const int shown_to = at_check ? failed_line : last;
  for (int n = scenario.line; n <= shown_to; ++n) {
    text += "  " + std::to_string(n) + ": " +
            scenario.source[static_cast<size_t>(n - scenario.line)] + "\n";
  }
  return text;
}

std::string explore_section(const ExploreResult& explore) {
  switch (explore.state) {
    case ExploreResult::State::kNotRun:  // with a summary when it was not checked
      return explore.summary.empty() ? "" : "\n" + explore.summary + "\n";
    case ExploreResult::State::kOk:
    case ExploreResult::State::kUnfinished:
    case ExploreResult::State::kError:
      return "\n" + explore.summary + "\n";
    case ExploreResult::State::kDiffers:
      break;
  }
  // Only kDiffers gets here, the one state whose section lists a sequence of calls and the two
  // answers.
  std::string text = "\ndifferential check: " + count(explore.calls, "call", "calls") + " in " +
                     count(explore.sequences, "sequence", "sequences") + " (seed " +
                     std::to_string(explore.seed) + "), " + explore.summary + "\n";
  text += "  the shortest sequence found (counterexample.cpp is it as a program):\n";
  for (const std::string& line : explore.sequence) text += "    " + line + "\n";
  text += "  expected: " + explore.expected + "\n";
  text += "  got:      " + explore.got + "\n";
  if (!explore.memory_fault.empty()) {
    text += "  the sanitizers' report:\n";
    std::istringstream lines(explore.memory_fault);
    for (std::string line; std::getline(lines, line);) text += "    " + line + "\n";
  }
  return text;
}

std::string report_text(const std::vector<ReportPiece>& pieces) {
  std::string text;
  // No separator goes between pieces: they carry their own line ends, and captured output has to
  // stay exactly as it was.
  for (const ReportPiece& piece : pieces) text += piece.text;
  return text;
}

}  // namespace dbgrade
