#include "cli/platform_grading.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <iterator>

#include "cli/naming.h"
#include "report/github_classroom.h"
#include "report/gradescope.h"
#include "report/junit.h"
#include "report/outputs.h"
#include "report/prairielearn.h"
#include "report/terminal_text.h"
#include "run/cgroup.h"
#include "run/probe.h"
#include "text/write_file.h"

namespace dbgrade {

namespace {

// The isolation the boxes of `boxes` had, as every platform's result
// states it.
Isolation isolation_of(const Boxes& boxes, const Limits& limits) {
  const Runner& runner = *boxes.runner;
  Isolation isolation =
      observe_isolation(runner.sandbox().active(), runner.drops_root(), runner.cgroups().version(),
                        boxes.no_sandbox_reason, limits);
  isolation.network_filter = network_filter_problem().empty();
  isolation.autograder_root = autograder_root();
  if (!isolation.autograder_root.empty()) {
    isolation.autograder_open = autograder_dirs_open_to_boxes(isolation.autograder_root);
  }
  return isolation;
}

// What --gradescope writes at its end: results.json, and the JUnit XML
// when asked for.
void write_gradescope_outputs(const Options& options, const Isolation& isolation,
                              const ClassResults& results, double seconds) {
  GradescopeSettings gradescope;
  gradescope.visibility = options.gradescope_visibility;
  // The course's own, where the command line said nothing.
  const CoursePolicy& course = results.course;
  const bool visibility_given = options.given.count("--gradescope-check-visibility") != 0;
  gradescope.check_visibility = !visibility_given && !course.check_visibility.empty()
                                    ? course.check_visibility
                                    : options.gradescope_check_visibility;
  const std::string detail =
      options.given.count("--gradescope-check-detail") == 0 && !course.file.empty()
          ? course.counterexample
          : options.gradescope_check_detail;
  for (size_t i = 0; i < std::size(kCheckDetails); ++i) {
    if (detail == kCheckDetails[i]) gradescope.check_detail = static_cast<CheckDetail>(i);
  }
  gradescope.isolation = isolation;
  gradescope.execution_seconds = seconds;
  write_file(std::filesystem::path(options.out) / "results.json",
             gradescope_json(results, results.submissions.front(), gradescope));
}

// Where --prairielearn writes its result.
std::filesystem::path prairielearn_results(const Options& options) {
  return std::filesystem::path(options.out) / "results.json";
}

}  // namespace

int grade_for_platform(const Options& options, const Boxes& boxes, const GradingSettings& settings,
                       const std::vector<Scenario>& scenarios, const std::string& path,
                       std::chrono::steady_clock::time_point started, const StopSignals& stop) {
  const Isolation isolation = isolation_of(boxes, settings.run_limits);
  // PrairieLearn's student folder is its platform's to make: where there is
  // none, or it is no folder, that is the result, not a usage error.
  struct stat st {};
  if (options.prairielearn && (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    write_file(prairielearn_results(options),
               prairielearn_not_gradable_json({"no folder of files at student/"}, isolation));
    std::cout << "dbtable-grade: nothing graded: no folder " << printable(path) << "\n";
    return 0;
  }
  const std::vector<std::string> names = unique_names(options.submissions);
  ClassResults results = grade_class(*boxes.runner, settings, scenarios, {{names.front(), path}},
                                     [](const SubmissionResult&) {});
  results.course = settings.course;
  stop.wait_if_stopped();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  const SubmissionResult& submission = results.submissions.front();
  if (options.gradescope) {
    write_gradescope_outputs(options, isolation, results, took.count());
  } else if (options.prairielearn) {
    write_file(prairielearn_results(options), prairielearn_json(results, submission, isolation));
  } else {
    write_file(options.github_classroom, github_classroom_json(results, submission, isolation));
  }
  if (!options.junit.empty()) write_file(options.junit, junit_xml(results));
  remove_group_parent();
  // The platforms but Gradescope show this output to the student: the
  // isolation first, then the scores.
  if (!options.gradescope) std::cout << isolation_text(isolation) << "\n\n";
  std::cout << summary_table(results) << std::flush;
  if (!options.gradescope) return 0;
  return error_count(results) > 0 || check_error_count(results) > 0 ? 1 : 0;
}

}  // namespace dbgrade
