// One graded submission as GitHub Classroom's autograding reporter reads a
// runner's result (the JSON the step base64-encodes into its `result`):
//
//   version 1, status ("pass", "fail" or "error"), max_score, output,
//   tests[]: name, status, score, message, line_no, test_code, filename,
//            execution_time
//
// One test per scenario worth its points, then one for the differential
// check worth the course's check points, so that the reporter's sum of the
// tests' scores is the course's total and max_score its maximum. The
// repository's Actions log is the student's to read: a part the course does
// not show the student yet keeps its score (the grade is the sum) but not
// its report, and no text states the check's seed. `output` opens with the
// isolation the submission's code had.
#ifndef DBTABLE_GRADE_GITHUB_CLASSROOM_H_
#define DBTABLE_GRADE_GITHUB_CLASSROOM_H_

#include <string>

#include "model/results.h"
#include "report/gradescope.h"

namespace dbgrade {

// The reporter's JSON for `submission`, the one submission graded, with the
// scenarios and the course of `results`. Text from the submission that is
// not UTF-8 is replaced, never dropped; each text is cut (cut_text).
std::string github_classroom_json(const ClassResults& results, const SubmissionResult& submission,
                                  const Isolation& isolation);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GITHUB_CLASSROOM_H_
