// One submission graded for a platform, with no class around it:
// --gradescope (results.json in --out, and the JUnit XML when asked for),
// --github-classroom (the autograding reporter's JSON) and --prairielearn
// (results/results.json of the grading root).
#ifndef DBTABLE_GRADE_PLATFORM_GRADING_H_
#define DBTABLE_GRADE_PLATFORM_GRADING_H_

#include <chrono>
#include <string>
#include <vector>

#include "cli/grading_setup.h"
#include "cli/options.h"
#include "cli/stop.h"
#include "grading/grading.h"
#include "model/results.h"

namespace dbgrade {

// Grades `path` by `boxes` for the platform `options` names; the exit
// status. `started` is when the whole run began, for results.json's
// execution time. --github-classroom and --prairielearn exit 0 whenever
// they wrote their result, whatever the grade, so that the platform reads
// it.
int grade_for_platform(const Options& options, const Boxes& boxes, const GradingSettings& settings,
                       const std::vector<Scenario>& scenarios, const std::string& path,
                       std::chrono::steady_clock::time_point started, const StopSignals& stop);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PLATFORM_GRADING_H_
