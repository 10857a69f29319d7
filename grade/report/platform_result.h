// What a platform that shows its results to the student (GitHub Classroom,
// PrairieLearn) is given of one graded submission: one test per scenario,
// then the differential check's, each with its points and the report the
// course lets the student see now (model/policy.h's student_view).
#ifndef DBTABLE_GRADE_PLATFORM_RESULT_H_
#define DBTABLE_GRADE_PLATFORM_RESULT_H_

#include <string>
#include <vector>

#include "model/results.h"

namespace dbgrade {

struct PlatformTest {
  std::string name;  // the scenario's label, or "differential check"
  int number = 0;    // the scenario's number; the check's is one past the last
  bool passed = false;
  int score = 0;      // points earned
  int max_score = 0;  // and the most it can earn
  // The student's to read: the scenario's report lines, or the check's
  // verdict at the course's detail, never its seed; for a part the student
  // may not see yet, only that.
  std::string text;
  bool shown = true;  // false: `text` only says the report is held back
};

// The tests of `submission` under the course of `results`; their scores sum
// to the submission's total, their maxima to the course's. An unbuilt
// submission's tests each say why it was not built.
std::vector<PlatformTest> platform_tests(const ClassResults& results,
                                         const SubmissionResult& submission);

// The text of a part held back from the student.
inline constexpr const char* kHeldBackText =
    "Not shown: the course shows this test's report once the grades are published, or not at "
    "all. Its points are in the total.\n";

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PLATFORM_RESULT_H_
