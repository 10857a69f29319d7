/*
 * Turns one graded submission into the results.json text Gradescope reads, and holds text helpers
 * that other platforms' formats share. gradescope_json opens the output with isolation_text, adds
 * the total or the reason there is none, then makes a test per scenario and one for the
 * differential check if it ran. observe_isolation gathers part of the facts that isolation_text
 * puts into words; the caller fills in the rest before passing them in the settings. The total
 * line leaves out tests held back longer than the output itself, so the visibility settings shape
 * the text as well as the tests.
 */
#include "report/gradescope.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "model/policy.h"
#include "report/report.h"

namespace dbgrade {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint64_t kMiB = uint64_t{1} << 20U;
constexpr size_t kKiB = size_t{1} << 10U;
// Room for getpwuid_r to store the strings of a passwd entry; if one does not fit, the call fails
// and the user's name stays empty.
constexpr size_t kPasswdBuffer = 16 * kKiB;

std::string cut(std::string text) {
  return cut_text(std::move(text));
}

std::string scenario_report(const std::vector<ReportPiece>& pieces, int scenario) {
  return scenario_text(pieces, scenario);
}

// The sizes are divided as integers, so a remainder is dropped: a memory limit of 1572864 bytes
// reads as 1 MiB.
std::string limits_text(const Limits& limits) {
  return std::to_string(limits.timeout_seconds) + " s of wall-clock time, " +
         std::to_string(limits.cpu_seconds) + " s of CPU time, " +
         std::to_string(limits.memory_bytes / kMiB) + " MiB of memory, " +
         std::to_string(limits.processes) +
         (limits.processes == 1 ? " process and " : " processes and ") +
         std::to_string(limits.output_bytes / kKiB) + " KiB of output per scenario";
}

// What stood in for the sandbox, said after "NO SANDBOX": the network
// filter and the temporary directories, and whether the autograder's files
// were closed to the boxes.
std::string fallback_text(const Isolation& isolation) {
  // The text starts with a comma because isolation_text appends it to an unfinished sentence.
  std::string text;
  text += isolation.network_filter
              ? ", with no network (a seccomp filter refused every socket but AF_UNIX, io_uring "
                "and other ABIs' system calls) and a temporary directory of their own as "
                "TMPDIR and HOME"
              : ", WITH THE NETWORK OPEN (no seccomp filter could be made)";
  if (!isolation.autograder_root.empty()) {
    // "Closed" needs both conditions: boxes under uids of their own, and no directory that such a
    // uid could enter. When it does not hold, own_uids picks which reason is given.
    if (isolation.own_uids && isolation.autograder_open.empty()) {
      text += ", the autograder's files (" + isolation.autograder_root +
              "/source, submission, results, dbtable-grade) closed to their uids";
    } else {
      text += ", the autograder's files OPEN to them (";
      if (isolation.own_uids) {
        text += "a box's uid could enter";
        for (const std::string& dir : isolation.autograder_open) text += " " + dir;
      } else {
        text += "they ran under the grader's own uid";
      }
      text += ")";
    }
  }
  return text;
}

// The Gradescope visibility of scenario number k + 1's test.
std::string test_visibility(const ClassResults& results, size_t k,
                            const GradescopeSettings& settings) {
  // A course may list fewer visibilities than scenarios or leave one empty; both fall back to the
  // visibility of the results.
  return k < results.course.visibility.size() && !results.course.visibility[k].empty()
             ? results.course.visibility[k]
             : settings.visibility;
}

// The output's total line: the points of the tests a student sees wherever
// the output is seen. A test held back longer is not told by the total.
std::string total_text(const ClassResults& results, const SubmissionResult& submission,
                       const GradescopeSettings& settings) {
  int shown = 0;
  bool held_back = false;
  for (size_t k = 0; k < results.scenarios.size() && k < submission.runs.size(); ++k) {
    // The verdict of a held-back test is not looked at, so the note below appears whether it
    // passed or failed and gives nothing away. With two passed scenarios of 10 and 20 points and
    // the second held back, the line says 10 and the note follows.
    if (!shown_with(test_visibility(results, k, settings), settings.visibility)) {
      held_back = true;
    } else if (submission.runs[k].verdict == Verdict::kPass) {
      shown += results.scenarios[k].points;
    }
  }
  const ExploreResult& e = submission.explore;
  if (e.state != ExploreResult::State::kNotRun) {
    if (shown_with(settings.check_visibility, settings.visibility)) {
      shown += check_points(results.course, e);
    } else {
      // A check worth no points takes nothing from the total, so holding it back calls for no
      // note.
      held_back = held_back || results.course.check_points > 0;
    }
  }
  std::string text = ">>> TOTAL POINTS: " + std::to_string(shown) + "\n";
  if (held_back) text += "(the points of the tests not shown yet are not in this total)\n";
  return text;
}

}  // namespace

std::string cut_text(std::string text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // This counts bytes and may split a UTF-8 character; gradescope_json's dump replaces the broken
  // end. The note is added after the cut, so the result is a little longer than max_bytes.
  text.resize(max_bytes);
  // The default of 65536 bytes reads "64 KiB"; a limit under 1024 is given in bytes, as the
  // division would make it 0 KiB.
  const std::string size = max_bytes >= kKiB ? std::to_string(max_bytes / kKiB) + " KiB"
                                             : std::to_string(max_bytes) + " bytes";
  return text + "\n[... cut at " + size + " ...]\n";
}

std::string scenario_text(const std::vector<ReportPiece>& pieces, int number) {
  std::string text;
  // Joined in the order of `pieces`; a number that no piece carries gives an empty string.
  for (const ReportPiece& piece : pieces) {
    if (piece.scenario == number) text += piece.text;
  }
  return text;
}

Isolation observe_isolation(bool sandboxed, bool own_uids, int cgroup_version,
                            const std::string& why_not, const Limits& limits) {
  // The network filter and autograder fields keep their defaults here and are the caller's to set.
  // Left so, isolation_text describes a run without a sandbox as having the network open.
  Isolation isolation;
  isolation.sandboxed = sandboxed;
  isolation.own_uids = own_uids;
  isolation.cgroup_version = cgroup_version;
  isolation.limits = limits;
  if (!sandboxed) isolation.why_not = why_not;
  isolation.uid = geteuid();
  // getpwuid_r: the grading threads may look names up too.
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buf(kPasswdBuffer);
  // A uid without a passwd entry gives 0 with `found` null, so both are tested. pw_name points
  // into `buf` and is copied while the buffer still exists.
  if (getpwuid_r(isolation.uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    isolation.user = found->pw_name;
  }
  return isolation;
}

std::string isolation_text(const Isolation& isolation) {
  std::string text = "Isolation: ";
  if (isolation.sandboxed) {
    text +=
        "the compiler and each scenario ran in a bubblewrap sandbox (no network, a PID namespace "
        "of their own, no capabilities, the system's directories read-only, a private /tmp)";
  } else {
    text += "NO SANDBOX. The compiler and each scenario ran as plain child processes";
    if (!isolation.why_not.empty()) text += " (" + isolation.why_not + ")";
    text += fallback_text(isolation);
  }
  const std::string uid = "uid " + std::to_string(isolation.uid);
  // Asked before uid 0, because when the boxes have uids of their own the grader's uid, root
  // included, is not the one the submission ran under.
  if (isolation.own_uids) {
    text += ", each under an unprivileged uid of its own";
  } else if (isolation.uid == 0) {
    text += ", as root";
  } else {
    text += ", as the unprivileged user ";
    text += isolation.user.empty() ? uid : isolation.user + " (" + uid + ")";
  }
  text += isolation.cgroup_version != 0
              ? ", in a control group of its own (cgroup v" +
                    std::to_string(isolation.cgroup_version) +
                    ") that sums memory, processes and CPU time over its processes"
              : ", with no control groups (memory and CPU time limited per process)";
  text += ", with limits of " + limits_text(isolation.limits) + ".";
  return text;
}

std::string check_output(const ExploreResult& explore, CheckDetail detail) {
  // That nothing differs tells nothing of the project's own answers.
  if (explore.state != ExploreResult::State::kDiffers) return explore.summary + "\n";
  switch (detail) {
    case CheckDetail::kAll:
      return explore.summary + "\nexpected: " + explore.expected + "\ngot: " + explore.got +
             "\n\n" + explore.counterexample;
    case CheckDetail::kCall:
      // The last call of the sequence is reported as the one that differs; back() must not be
      // called on an empty sequence, hence the "?".
      return "differs at: " +
             (explore.sequence.empty() ? std::string("?") : explore.sequence.back()) +
             "\nexpected: " + explore.expected + "\ngot: " + explore.got + "\n";
    case CheckDetail::kDiffers:
      break;
  }
  return "differs\n";
}

std::string gradescope_json(const ClassResults& results, const SubmissionResult& submission,
                            const GradescopeSettings& settings) {
  const std::vector<ReportPiece> pieces = report_pieces(results.scenarios, submission);
  // Any status but kGraded counts as unbuilt: the scenarios' tests are still listed, with 0
  // points, and the output carries the report and the build log in place of the total.
  const bool built = submission.status == Status::kGraded;
  const ExploreResult& e = submission.explore;
  const bool has_check = e.state != ExploreResult::State::kNotRun;
  std::string output = isolation_text(settings.isolation) + "\n\n";
  output += built ? total_text(results, submission, settings)
                  : report_text(pieces) + "\n" + cut(submission.build_log);

  Json tests = Json::array();
  for (size_t k = 0; k < results.scenarios.size(); ++k) {
    const Scenario& scenario = results.scenarios[k];
    // There may be fewer runs than scenarios; a scenario without one fails with 0 points instead
    // of reading past the end.
    const bool passed =
        built && k < submission.runs.size() && submission.runs[k].verdict == Verdict::kPass;
    const int points = built && k < submission.runs.size() ? submission.runs[k].points : 0;
    // Unbuilt, the report is the line that says why, then the total.
    const std::string text = built ? scenario_report(pieces, scenario.number) : pieces.front().text;
    tests.push_back({{"name", scenario.label},
                     {"number", std::to_string(scenario.number)},
                     {"score", static_cast<double>(points)},
                     {"max_score", static_cast<double>(scenario.points)},
                     {"status", passed ? "passed" : "failed"},
                     {"output", cut(text)},
                     {"visibility", test_visibility(results, k, settings)}});
  }
  if (has_check) {
    // A check that ended in a state other than kOk is marked failed, whatever points check_points
    // gives it.
    const bool same = e.state == ExploreResult::State::kOk;
    // Numbered after the last scenario: with 5 scenarios the check is number 6. The seed is taken
    // out before the cut, while its mentions are still whole; the other way round, part of one
    // could be left at the end.
    tests.push_back({{"name", "differential check"},
                     {"number", std::to_string(results.scenarios.size() + 1)},
                     {"score", static_cast<double>(check_points(results.course, e))},
                     {"max_score", static_cast<double>(results.course.check_points)},
                     {"status", same ? "passed" : "failed"},
                     // No student is told the seed, which repeats the very
                     // sequences of a regrade.
                     {"output", cut(without_seed(check_output(e, settings.check_detail), e.seed))},
                     {"visibility", settings.check_visibility},
                     // The seed as text, whole, for the instructor (Gradescope
                     // stores extra_data and shows it to no student): it
                     // repeats the check with --explore-seed.
                     {"extra_data",
                      {{"explore_state", explore_state_name(e.state)},
                       {"explore_seed", std::to_string(e.seed)}}}});
  }

  Json doc;
  // This is submission.total as it stands, not the sum in total_text's line, which may leave out
  // held-back tests.
  doc["score"] = static_cast<double>(submission.total);
  // Rounded up to whole seconds: 12.1 becomes 13, and a grading of 0.2 s shows as 1, not 0.
  doc["execution_time"] = static_cast<int64_t>(std::ceil(settings.execution_seconds));
  doc["output"] = output;
  doc["visibility"] = settings.visibility;
  // The grader's progress lines are for the instructor.
  doc["stdout_visibility"] = "hidden";
  doc["tests"] = std::move(tests);
  // With the replace handler, bytes that are not UTF-8 become U+FFFD; the library's default
  // handler would throw and leave the submission without a result.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace dbgrade
