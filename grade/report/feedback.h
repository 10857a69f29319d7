// What each student may be handed: DIR/feedback/NAME/ and DIR/feedback/
// NAME.zip, holding that student's report (without the scenarios the course
// hides), the differential check's counterexample as far as the course lets
// a student see it, and a short text saying what each part means. Nothing of
// another submission is in it: not a name, a score or a line.
#ifndef DBTABLE_GRADE_FEEDBACK_H_
#define DBTABLE_GRADE_FEEDBACK_H_

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "model/results.h"

namespace dbgrade {

struct FeedbackSettings {
  std::set<int> hidden;                // numbers of the scenarios a student must not see
  std::string counterexample = "all";  // "all", "call" or "differs" (see course.h)
};

// One file of a bundle: its name inside the bundle and its content.
struct FeedbackFile {
  std::string name;
  std::string content;
};

// The files of `submission`'s bundle: report.txt, README.txt and, where the
// course allows and the check found a difference, counterexample.cpp (all)
// or difference.txt (call).
std::vector<FeedbackFile> feedback_files(const ClassResults& results,
                                         const SubmissionResult& submission,
                                         const FeedbackSettings& settings);

// Writes DIR/feedback/NAME/ and DIR/feedback/NAME.zip for every submission
// of `results`, replacing what an earlier grading left in DIR/feedback.
// Throws std::runtime_error naming the path it cannot write.
void write_feedback(const std::filesystem::path& out, const ClassResults& results,
                    const FeedbackSettings& settings);

// The files as a zip archive, in memory. Throws std::runtime_error.
std::string zip_archive(const std::string& folder, const std::vector<FeedbackFile>& files);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_FEEDBACK_H_
