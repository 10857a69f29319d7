// Grading a class: every submission built once, then each of its scenarios
// run in a process of its own, on a pool of worker threads.
#ifndef DBTABLE_GRADE_GRADING_H_
#define DBTABLE_GRADE_GRADING_H_

#include <functional>
#include <string>
#include <vector>

#include "grading/build.h"
#include "grading/results.h"
#include "run/process.h"

namespace dbgrade {

struct GradingSettings {
  BuildSettings build;
  Limits run_limits;     // for each scenario's process
  int jobs = 1;          // processes at a time
  std::string work_dir;  // private scratch space, one folder per submission
};

struct SubmissionEntry {
  std::string name;  // unique name in the output directory
  std::string path;  // the directory as given
};

// The verdict and points of one scenario run, from what was observed of it,
// with the limits that were in force.
RunResult judge(const Scenario& scenario, const Outcome& outcome, int timeout_seconds,
                int cpu_seconds = 0);

// Grades every entry and returns the results in the order given.
// `finished` is called once per submission, from one thread at a time, as
// soon as its last scenario has run (or its build failed). A run (or build)
// the grader fails to carry out is tried once more, then has the verdict
// ERROR, and the class goes on; so does it after any other failure of one
// submission's grading (a copy that cannot be written, say).
ClassResults grade_class(const Runner& runner, const GradingSettings& settings,
                         const std::vector<Scenario>& scenarios,
                         const std::vector<SubmissionEntry>& entries,
                         const std::function<void(const SubmissionResult&)>& finished);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GRADING_H_
