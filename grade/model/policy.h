// The course's policy, applied in one place: what a submission earns and
// what each reader of an output may see of it. Every output that states a
// total, a maximum or a part of a submission's result asks here, so that
// report.txt, the pages, the score tables, the gradebook, Gradescope's
// results.json and the feedback bundles agree.
//
// The readers:
//   instructor  report.txt, build.log, the pages, the score tables, the
//               gradebook, scores.json: everything, the check's seed included
//   Gradescope  results.json: every test with its visibility, which
//               Gradescope enforces; no seed in any text a student reads
//   student     a feedback bundle: only what the student may see now, which
//               this program enforces itself (student_view)
//
// What a student may see now of a part with a visibility (Gradescope's
// words): "visible" (or none given) at once; "hidden" never;
// "after_due_date" and "after_published" once the instructor says the
// grades are published (--publish). This program knows no due date, and
// grades are published after it.
#ifndef DBTABLE_GRADE_MODEL_POLICY_H_
#define DBTABLE_GRADE_MODEL_POLICY_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/results.h"

namespace dbgrade {

// The points of every scenario together.
int scenario_points(const std::vector<Scenario>& scenarios);

// The most a submission can earn: the scenarios' points and the check's.
int possible_points(const std::vector<Scenario>& scenarios, const CoursePolicy& policy);
int possible_points(const ClassResults& results);

// What `s` earns under `policy`: each scenario it passed, at its points in
// `scenarios` (not at the points its runs were graded under), and the
// check's (see check_points). 0 for a submission that was not built.
int earned_points(const std::vector<Scenario>& scenarios, const CoursePolicy& policy,
                  const SubmissionResult& s);

// `s` scored under `policy`: each run's points its scenario's in
// `scenarios` when it passed (else 0), and the total earned_points(). Every
// record is scored so when it is made and when the points change, and
// every output reads the points it holds.
void apply_points(const std::vector<Scenario>& scenarios, const CoursePolicy& policy,
                  SubmissionResult& s);

// Whether a part of visibility `visibility` is a student's to see now,
// as the header says.
bool shown_to_student(std::string_view visibility, bool published);

// Whether a part of visibility `part` is shown wherever a whole of
// visibility `whole` is: Gradescope shows "visible" first, then
// "after_due_date", then "after_published", and "hidden" never; "" is
// "visible".
bool shown_with(std::string_view part, std::string_view whole);

// What a student may see now of a submission's grading.
struct StudentView {
  bool results = true;   // anything at all: false while the results are held back
  std::set<int> hidden;  // numbers of the scenarios held back
  bool check = true;     // the differential check's verdict, points and counterexample
  std::string counterexample = "all";  // "all", "call" or "differs": how much of a difference
  bool published = false;              // the grades are published (--publish)
  std::string check_visibility;        // the check's, as resolved ("visible" when none is given)
};

// The student's view under `policy`. The results' visibility is the
// course's; each scenario's its own or the results'; the check's its own
// or, when the course gives none, the results'.
StudentView student_view(const CoursePolicy& policy, const std::vector<Scenario>& scenarios);

// The points a student is shown as the total: those of the scenarios and
// the check that the student sees.
int shown_points(const std::vector<Scenario>& scenarios, const CoursePolicy& policy,
                 const StudentView& view, const SubmissionResult& s);
// And the most those parts can earn.
int shown_possible(const std::vector<Scenario>& scenarios, const CoursePolicy& policy,
                   const StudentView& view);

// `text` with the check's seed taken out wherever this program states it:
// " (seed N)", "(seed N)" and "seed N". Nothing a student reads states the
// seed, with which a library could be tuned to the very sequences of a
// regrade.
std::string without_seed(std::string text, uint64_t seed);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_MODEL_POLICY_H_
