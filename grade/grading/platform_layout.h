// The learning platforms' downloads of an assignment's submissions, taken
// apart into one submission per student. Each platform names a download's
// files after the student:
//
//   canvas      "Download Submissions": flat files
//               sortable_LATE_USERID_ATTACHMENTID_file.cpp, LATE only when
//               the submission was late; the sortable name holds no '_'.
//   moodle      "Download submissions", as folders
//               (Full Name_PARTICIPANT_assignsubmission_file_/file.cpp) or
//               flat (Full Name_PARTICIPANT_assignsubmission_file_file.cpp).
//   blackboard  "Download Assignment": flat files
//               Assignment_username_attempt_YYYY-MM-DD-HH-MM-SS_file.cpp, and
//               one receipt per attempt (..._attempt_DATE.txt).
//
// A file uploaded again keeps its name with -1, -2, ... before its ending
// (database-2.cpp): of each file the latest is taken, and of Blackboard's
// attempts the latest one. Every name in a download is the students' and
// hostile: a student is named by the platform's id alone, which must be
// digits (Canvas, Moodle) or a plain username (Blackboard); a file whose
// name fits no student, or fits two ways, is listed and never graded.
#ifndef DBTABLE_GRADE_PLATFORM_LAYOUT_H_
#define DBTABLE_GRADE_PLATFORM_LAYOUT_H_

#include <string>
#include <vector>

#include "model/results.h"

namespace dbgrade {

// One file of a student's submission: where it is in the download, and the
// name it has in the submission (relative, '/' between folders).
struct PlatformFile {
  std::string source;
  std::string name;
};

struct PlatformStudent {
  Origin origin;  // platform, id, name, lateness, attempt
  std::vector<PlatformFile> files;
  std::string receipt;  // Blackboard's receipt of the attempt taken, in the download; or ""
};

// A file of the download that is graded for no student, and why.
struct PlatformLeftOut {
  std::string source;
  std::string why;
};

struct PlatformSplit {
  std::string platform;  // "canvas", "moodle" or "blackboard"; "" when none fits
  std::string layout;    // as standard error names it: "Canvas", "Moodle (folders)", ...
  std::vector<PlatformStudent> students;  // by id, in byte order
  std::vector<PlatformLeftOut> left_out;  // in the download's order
};

// The longest id taken as a submission's name, and the most of a student's
// name kept for the pages.
inline constexpr size_t kMaxPlatformIdBytes = 64;
inline constexpr size_t kMaxPlatformNameBytes = 200;

// Which platform's layout the regular files `files` of a download (relative
// paths, '/' between folders) are in, and each student's latest files. A
// layout is taken when it fits at least one student and at least as many
// files as fit no student; else the result's platform is "". A download
// holding a library file (database.cpp, ...) at its top is a submission,
// not a download, and fits none.
PlatformSplit split_platform_download(const std::vector<std::string>& files);

// The student's name in the text of a Blackboard receipt, whose line
// "Name: Jane Doe (jdoe)" names the student of `username`; "" when it has
// no such line. Cut and cleaned as every name from a download is.
std::string blackboard_receipt_name(const std::string& text, const std::string& username);

// The most of a receipt that is read.
inline constexpr size_t kMaxReceiptBytes = 4096;

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PLATFORM_LAYOUT_H_
