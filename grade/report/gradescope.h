// One graded submission as a Gradescope autograder's results.json:
//
//   score, execution_time, output, visibility, stdout_visibility,
//   tests[]: name, number, score, max_score, status, output, visibility
//
// One test per scenario (its report lines, with the result line, the
// library's lines marked "| "), then the differential check, worth 0 points,
// when it ran, with a visibility and a detail of its own. The top-level
// output begins by saying how the submission's code was isolated, as it
// actually was; it says nothing of the check, whose test may be hidden.
#ifndef DBTABLE_GRADE_GRADESCOPE_H_
#define DBTABLE_GRADE_GRADESCOPE_H_

#include <string>
#include <string_view>
#include <vector>

#include "model/results.h"
#include "report/report.h"
#include "run/limits.h"

namespace dbgrade {

// The visibilities Gradescope knows, for results and for each test.
inline constexpr std::string_view kGradescopeVisibilities[] = {"visible", "hidden",
                                                               "after_due_date", "after_published"};

// How the submission's processes were isolated from the system.
struct Isolation {
  bool sandboxed = false;  // bubblewrap made each process a sandbox
  std::string why_not;     // when not sandboxed: why (--no-sandbox, or what bubblewrap said)
  unsigned uid = 0;        // the user dbtable-grade ran as
  std::string user;        // its name, "" when it has none
  bool own_uids = false;   // every box ran under an unprivileged uid of its own
  int cgroup_version = 0;  // the control groups that limited each box; 0: none
  Limits limits;           // per scenario
  // Without a sandbox: every box loaded the network filter (and had a
  // temporary directory of its own); false when the filter cannot be made.
  bool network_filter = false;
  // Gradescope's layout: the autograder's directory ("" when there is none)
  // and those of its directories a box's uid could enter.
  std::string autograder_root;
  std::vector<std::string> autograder_open;
};

// The isolation in force: `sandboxed`, `own_uids` and `cgroup_version` as
// the runner has them, `why_not` why there was no sandbox (what probing it
// said, or that --no-sandbox was given), and the user this process runs as.
Isolation observe_isolation(bool sandboxed, bool own_uids, int cgroup_version,
                            const std::string& why_not, const Limits& limits);

// The isolation in words, as results.json's output opens with it: sandboxed
// or not (and then why, and what stood in for the sandbox: the network
// filter, the temporary directories, the autograder's files closed to the
// boxes), the user, and the limits.
std::string isolation_text(const Isolation& isolation);

// How much of a difference the differential check's test shows: `all` the
// summary, expected and got, and the counterexample program; `call` only
// the call that differs, with what was expected and what it got; `differs`
// only that it differs. Each but `differs` shows answers of the project's
// own library.
enum class CheckDetail { kAll, kCall, kDiffers };

// The names of --gradescope-check-detail, in the order of CheckDetail.
inline constexpr std::string_view kCheckDetails[] = {"all", "call", "differs"};

// What results.json says beyond the grading itself.
struct GradescopeSettings {
  std::string visibility = "visible";  // of the results and of every scenario's test
  // Of the differential check's test: by default shown once the grades are
  // published, not on every resubmission.
  std::string check_visibility = "after_published";
  CheckDetail check_detail = CheckDetail::kAll;
  double execution_seconds = 0;  // the whole grading, build included
  Isolation isolation;
};

// The differential check's test output for `explore`, as `detail` says.
std::string check_output(const ExploreResult& explore, CheckDetail detail);

// Shared with the other platforms' formats (github_classroom.h,
// prairielearn.h):

// The most of one text a platform's result keeps by default: the whole
// report of a scenario fits many times, a flood does not.
inline constexpr size_t kMaxResultTextBytes = size_t{64} << 10U;

// `text` cut at `max_bytes`, with a line that says so.
std::string cut_text(std::string text, size_t max_bytes = kMaxResultTextBytes);

// The report lines of scenario `number` among `pieces` (report_pieces()).
std::string scenario_text(const std::vector<ReportPiece>& pieces, int number);

// results.json for `submission`, the one submission graded, with the
// scenarios of `results`. Text from the submission that is not UTF-8 is
// replaced, never dropped; each test's output is cut at a size Gradescope
// shows whole.
std::string gradescope_json(const ClassResults& results, const SubmissionResult& submission,
                            const GradescopeSettings& settings);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GRADESCOPE_H_
