// What each student may be handed: DIR/feedback/NAME/ and DIR/feedback/
// NAME.zip, holding what the student may see now (model/policy.h): that
// student's report without the scenarios held back, the differential check
// as far as the course lets a student see it (not at all while it is held
// back), the compiler's messages when the submission was not built, and a
// short text saying what each part means and what the total is out of.
// Nothing of another submission is in it (not a name, a score or a line),
// and nothing states the check's seed.
#ifndef DBTABLE_GRADE_FEEDBACK_H_
#define DBTABLE_GRADE_FEEDBACK_H_

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "model/policy.h"
#include "model/results.h"

namespace dbgrade {

// What a student may see now: student_view() of the course's policy.
using FeedbackSettings = StudentView;

// One file of a bundle: its name inside the bundle and its content.
struct FeedbackFile {
  std::string name;
  std::string content;
};

// The files of `submission`'s bundle: report.txt, README.txt, build.log
// when it was not built (see build_failure_text) and, where the student may
// see the check and it found a difference, counterexample.cpp (all) or
// difference.txt (call). While the results are held back, and for a
// submission not graded, README.txt alone, saying so.
std::vector<FeedbackFile> feedback_files(const ClassResults& results,
                                         const SubmissionResult& submission,
                                         const FeedbackSettings& view);

// Writes DIR/feedback/NAME/ and DIR/feedback/NAME.zip for every submission
// of `results`, replacing what an earlier grading left in DIR/feedback.
// Throws std::runtime_error naming the path it cannot write.
void write_feedback(const std::filesystem::path& out, const ClassResults& results,
                    const FeedbackSettings& settings);

// The files as a zip archive, in memory. Throws std::runtime_error.
std::string zip_archive(const std::string& folder, const std::vector<FeedbackFile>& files);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_FEEDBACK_H_
