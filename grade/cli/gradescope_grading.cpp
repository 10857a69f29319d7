/*
 * Grades a single submission, then writes its results once at the end, with no commits on the way.
 * The course's settings travel inside the results, where the writer weighs them against the
 * command line, and the isolation it reports is observed from the runner after the grading.
 */
#include "cli/gradescope_grading.h"

#include <filesystem>
#include <iostream>
#include <iterator>

#include "cli/naming.h"
#include "report/gradescope.h"
#include "report/junit.h"
#include "report/outputs.h"
#include "run/cgroup.h"
#include "run/probe.h"
#include "text/write_file.h"

namespace dbgrade {

namespace {

// What --gradescope writes at its end: results.json, and the JUnit XML
// when asked for.
void write_gradescope_outputs(const Options& options, const Boxes& boxes, const Limits& limits,
                              const ClassResults& results, double seconds) {
  const Runner& runner = *boxes.runner;
  GradescopeSettings gradescope;
  gradescope.visibility = options.gradescope_visibility;
  // The course's own, where the command line said nothing.
  const CoursePolicy& course = results.course;
  // An option given explicitly wins even when its value equals the default, which comparing values
  // could not tell.
  const bool visibility_given = options.given.count("--gradescope-check-visibility") != 0;
  gradescope.check_visibility = !visibility_given && !course.check_visibility.empty()
                                    ? course.check_visibility
                                    : options.gradescope_check_visibility;
  // The file name tells whether a course is in force; counterexample cannot, since course_policy
  // fills it with "all" when unset.
  const std::string detail =
      options.given.count("--gradescope-check-detail") == 0 && !course.file.empty()
          ? course.counterexample
          : options.gradescope_check_detail;
  // The position in kCheckDetails becomes the enum value, so the table and CheckDetail must keep
  // the same order. A word not in the table leaves check_detail as it was.
  for (size_t i = 0; i < std::size(kCheckDetails); ++i) {
    if (detail == kCheckDetails[i]) gradescope.check_detail = static_cast<CheckDetail>(i);
  }
  gradescope.isolation =
      observe_isolation(runner.sandbox().active(), runner.drops_root(), runner.cgroups().version(),
                        boxes.no_sandbox_reason, limits);
  // Set after observe_isolation, whose result replaces the whole struct.
  gradescope.isolation.network_filter = network_filter_problem().empty();
  gradescope.isolation.autograder_root = autograder_root();
  if (!gradescope.isolation.autograder_root.empty()) {
    gradescope.isolation.autograder_open =
        autograder_dirs_open_to_boxes(gradescope.isolation.autograder_root);
  }
  gradescope.execution_seconds = seconds;
  write_file(std::filesystem::path(options.out) / "results.json",
             gradescope_json(results, results.submissions.front(), gradescope));
  if (!options.junit.empty()) write_file(options.junit, junit_xml(results));
}

}  // namespace

int grade_for_gradescope(const Options& options, const Boxes& boxes,
                         const GradingSettings& settings, const std::vector<Scenario>& scenarios,
                         const std::string& path, std::chrono::steady_clock::time_point started,
                         const StopSignals& stop) {
  const std::vector<std::string> names = unique_names(options.submissions);
  ClassResults results = grade_class(*boxes.runner, settings, scenarios, {{names.front(), path}},
                                     [](const SubmissionResult&) {});
  // Must precede the writing below, which reads the course's visibility and detail from the
  // results.
  results.course = settings.course;
  // Waits before anything is written, so that runs cut short by a stop are not reported as
  // results.
  stop.wait_if_stopped();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  write_gradescope_outputs(options, boxes, settings.run_limits, results, took.count());
  remove_group_parent();
  std::cout << summary_table(results) << std::flush;
  // The outputs are already written by now, whichever status is returned.
  return error_count(results) > 0 || check_error_count(results) > 0 ? 1 : 0;
}

}  // namespace dbgrade
