// Grading a class: every submission built once, then each of its scenarios
// run as a judge and a library's host of its own (scenario_run.h), on a pool
// of worker threads.
#ifndef DBTABLE_GRADE_GRADING_H_
#define DBTABLE_GRADE_GRADING_H_

#include <functional>
#include <string>
#include <vector>

#include "explore/check.h"
#include "explore/library.h"
#include "explore/remote_library.h"
#include "grading/build.h"
#include "model/results.h"
#include "run/process.h"

namespace dbgrade {

// The differential check, run on each built submission after its scenarios,
// in the same worker.
struct ExploreSettings {
  bool enabled = false;  // --no-explore turns it off
  explore::CheckSettings check;
  // The submission's library, fresh for each call of the factory, from its
  // build and its scratch directory (which lives until the check ends);
  // `exact` asks for one whose output is exact (Library::exact_output).
  // Unset: the check is not run.
  std::function<explore::LibraryFactory(const Build& build, const std::string& work, bool exact)>
      subject;
};

struct GradingSettings;

// The hosts of a built submission for its check: its sanitized host when it
// was built (else its plain one), in the boxes and with the limits of its
// scenarios' hosts, each process answering all it is given
// within 10 s (or the check's cap and one more, when that is less), in
// `work`/explore.
explore::HostSettings explore_hosts(const Runner& runner, const GradingSettings& settings,
                                    const Build& build, const std::string& work);

// Runs the check on one built submission as `settings` say, replaying
// first the calls of `earlier` (an earlier grading's calls.json, untrusted:
// one that cannot be read is ignored, and the summary says why). A check
// the grader cannot carry out (its library's host cannot be started,
// twice) is kError, with the reason.
ExploreResult explore_submission(const ExploreSettings& settings, const Build& build,
                                 const std::string& work, const std::string& earlier = "");

struct GradingSettings {
  BuildSettings build;
  ExploreSettings explore;
  Limits run_limits;                // for each scenario's two processes
  std::string judge;                // host path of dbtable-grade-judge
  std::vector<std::string> hidden;  // from the library's host: see ScenarioRun::hidden
  int jobs = 1;                     // processes at a time
  std::string work_dir;             // private scratch space, one folder per submission
  CoursePolicy course;              // the check's points, added to each total
};

struct SubmissionEntry {
  std::string name;  // unique name in the output directory
  std::string path;  // the directory as given
  // The calls.json of its earlier grading into the same output, as read
  // (untrusted); "" when there is none.
  std::string earlier_calls = {};
  // Why it is not named as its folder or archive is, for its build log;
  // "" when it is.
  std::string renamed = {};
};

// The verdict and points of one scenario run, from what was observed of it,
// with the limits that were in force.
RunResult judge(const Scenario& scenario, const Outcome& outcome, int timeout_seconds,
                int cpu_seconds = 0);

// The same for a scenario run as a judge and a library's host: the judge's
// report decides, unless it reports that the host ended first
// (kHostEndedReport); then the host's own end does (a signal: CRASH, an
// exit: EXIT, a timeout or its CPU time: TIMEOUT), and a host the grader
// could not run is ERROR. The output is the judge's alone, with every line
// that holds a byte the library printed marked (wire::printed_lines_marked);
// the errors are both processes'.
RunResult judge(const Scenario& scenario, const Outcome& judge_reported, const Outcome& host,
                int timeout_seconds, int cpu_seconds = 0);

// Grades every entry and returns the results in the order given.
// `finished` is called once per submission, from one thread at a time, as
// soon as its last scenario has run (or its build failed). A run (or build)
// the grader fails to carry out is tried once more, then has the verdict
// ERROR, and the class goes on; so does it after any other failure of one
// submission's grading (a copy that cannot be written, say). `started`, when
// set, is called with an entry's index as its build begins, under the same
// lock as `finished`.
ClassResults grade_class(const Runner& runner, const GradingSettings& settings,
                         const std::vector<Scenario>& scenarios,
                         const std::vector<SubmissionEntry>& entries,
                         const std::function<void(const SubmissionResult&)>& finished,
                         const std::function<void(size_t)>& started = {});

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GRADING_H_
