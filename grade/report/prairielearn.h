// One graded submission as PrairieLearn's external grader reads it from
// results/results.json:
//
//   gradable, score (0..1), message, output, format_errors (not gradable),
//   tests[]: name, description, points, max_points, message, output
//
// One test per scenario worth its points, then the differential check worth
// the course's check points; score is the course total over its maximum. A
// submission whose files are missing, or that is no folder of files, is not
// gradable: format_errors says why and no attempt is used up. One that does
// not compile is gradable, and earns nothing. PrairieLearn shows every test
// to the student: a part the course does not show the student yet keeps its
// points but not its report, and no text states the check's seed. `output`
// opens with the isolation the submission's code had. The whole stays under
// PrairieLearn's 1 MB.
#ifndef DBTABLE_GRADE_PRAIRIELEARN_H_
#define DBTABLE_GRADE_PRAIRIELEARN_H_

#include <cstddef>
#include <string>
#include <vector>

#include "model/results.h"
#include "report/gradescope.h"

namespace dbgrade {

// The most of results.json PrairieLearn accepts is 1 MB; this stays under it.
inline constexpr size_t kMaxPrairieLearnBytes = size_t{900} << 10U;

// results.json for `submission`, the one submission graded, with the
// scenarios and the course of `results`: not gradable when its files were
// missing (Status::kMissingFiles).
std::string prairielearn_json(const ClassResults& results, const SubmissionResult& submission,
                              const Isolation& isolation);

// results.json of a submission that could not be graded at all, with
// `format_errors` saying why (no student folder, ...).
std::string prairielearn_not_gradable_json(const std::vector<std::string>& format_errors,
                                           const Isolation& isolation);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PRAIRIELEARN_H_
