/*
 * Turns one graded submission into the list of tests that a student-facing platform displays, with
 * their points and the text the student may read. platform_tests works out the student's view and
 * the report's pieces once, then passes both to scenario_test for each scenario, and the view to
 * check_test for the differential check. Holding a test back affects its text and its shown flag;
 * its name, pass mark and points stay, so the sums still hold.
 */
#include "report/platform_result.h"

#include <iterator>
#include <string_view>

#include "model/policy.h"
#include "report/gradescope.h"
#include "report/report.h"

namespace dbgrade {

namespace {

// Scenario number k + 1's test.
PlatformTest scenario_test(const ClassResults& results, const SubmissionResult& submission,
                           const std::vector<ReportPiece>& pieces, const StudentView& view,
                           size_t k) {
  const Scenario& scenario = results.scenarios[k];
  const bool built = submission.status == Status::kGraded;
  PlatformTest test;
  test.name = scenario.label;
  test.number = scenario.number;
  // Where a built submission has fewer runs than there are scenarios, a scenario without a run
  // fails with 0 points but keeps its maximum.
  const bool ran = built && k < submission.runs.size();
  test.passed = ran && submission.runs[k].verdict == Verdict::kPass;
  test.score = ran ? submission.runs[k].points : 0;
  test.max_score = scenario.points;
  test.shown = view.results && view.hidden.count(scenario.number) == 0;
  if (!test.shown) {
    test.text = kHeldBackText;
  } else if (built) {
    test.text = scenario_text(pieces, scenario.number);
  } else if (!pieces.empty()) {
    // Unbuilt, the report is the line that says why.
    test.text = pieces.front().text;
  }
  return test;
}

// The differential check's test.
PlatformTest check_test(const ClassResults& results, const SubmissionResult& submission,
                        const StudentView& view) {
  const ExploreResult& e = submission.explore;
  const bool ran = e.state != ExploreResult::State::kNotRun;
  PlatformTest test;
  test.name = "differential check";
  // With 12 scenarios the check is number 13; prairielearn_json tells the check from a scenario by
  // this number being above the scenario count.
  test.number = static_cast<int>(results.scenarios.size()) + 1;
  test.passed = e.state == ExploreResult::State::kOk;
  test.score = ran ? check_points(results.course, e) : 0;
  test.max_score = results.course.check_points;
  test.shown = view.results && view.check;
  CheckDetail detail = CheckDetail::kAll;
  // An entry's index in kCheckDetails becomes the CheckDetail value, so the table and the enum
  // must keep the same order.
  for (size_t i = 0; i < std::size(kCheckDetails); ++i) {
    if (view.counterexample == kCheckDetails[i]) detail = static_cast<CheckDetail>(i);
  }
  if (!ran) {
    test.text = "The differential check did not run.\n";
  } else {
    test.text = test.shown ? without_seed(check_output(e, detail), e.seed) : kHeldBackText;
  }
  return test;
}

}  // namespace

std::vector<PlatformTest> platform_tests(const ClassResults& results,
                                         const SubmissionResult& submission) {
  const StudentView view = student_view(results.course, results.scenarios);
  const std::vector<ReportPiece> pieces = report_pieces(results.scenarios, submission);
  std::vector<PlatformTest> tests;
  for (size_t k = 0; k < results.scenarios.size(); ++k) {
    tests.push_back(scenario_test(results, submission, pieces, view, k));
  }
  // Worth points, the check has its test even where it did not run (an
  // unbuilt submission), so that the tests' maxima make the course's.
  if (submission.explore.state != ExploreResult::State::kNotRun ||
      results.course.check_points > 0) {
    tests.push_back(check_test(results, submission, view));
  }
  return tests;
}

}  // namespace dbgrade
