// --gradescope: one submission graded into results.json (and the JUnit XML
// when asked for), with no class around it.
#ifndef DBTABLE_GRADE_GRADESCOPE_GRADING_H_
#define DBTABLE_GRADE_GRADESCOPE_GRADING_H_

#include <chrono>
#include <string>
#include <vector>

#include "cli/grading_setup.h"
#include "cli/options.h"
#include "cli/stop.h"
#include "grading/grading.h"
#include "model/results.h"

namespace dbgrade {

// Grades `path` by `boxes`; the exit status. `started` is when the whole
// run began, for results.json's execution time.
int grade_for_gradescope(const Options& options, const Boxes& boxes,
                         const GradingSettings& settings, const std::vector<Scenario>& scenarios,
                         const std::string& path, std::chrono::steady_clock::time_point started,
                         const StopSignals& stop);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GRADESCOPE_GRADING_H_
