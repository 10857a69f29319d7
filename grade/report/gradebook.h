// A class's totals for a learning platform's gradebook import. A roster
// (--roster FILE) maps submission names to students, or, without one, the
// students of a platform's download (ClassDir::find_submissions) are the
// rows; gradebook.csv holds one row per student, in one of three layouts:
//
//   canvas            Canvas's gradebook import: "Student", "ID", "SIS User
//                     ID", "SIS Login ID", "Section", then one column named
//                     after the assignment, whose cells are the points
//                     earned; named "Title (id)", Canvas fills the existing
//                     assignment. A "Points Possible" row, first, carries
//                     the course's maximum.
//   moodle            Moodle's CSV grade import: "ID number", "Email
//                     address", "Full name", then the assignment's column;
//                     on import, "Identify user by" maps "ID number" (or
//                     "Email address") to the user field of that name, and
//                     the assignment's column to the grade item.
//   moodle-worksheet  the assignment's offline grading worksheet, which
//                     Moodle's "Upload grading worksheet" takes back:
//                     "Identifier" ("Participant N"), "Full name", "Email
//                     address", "Status", "Grade", "Maximum grade", "Grade
//                     can be changed", "Last modified (submission)", "Last
//                     modified (grade)" (when it was graded, UTC, as Moodle
//                     writes dates), "Feedback comments".
//
// A student of the roster without a submission gets 0 and is listed; a
// submission not graded leaves its cell empty; a submission that is on no
// row of the roster is listed too, never dropped.
#ifndef DBTABLE_GRADE_GRADEBOOK_H_
#define DBTABLE_GRADE_GRADEBOOK_H_

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/results.h"

namespace dbgrade {

// A roster that cannot be read: names the file and the line.
class RosterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One row of a roster. Its CSV header names the columns, in any order:
// "submission" and "student" (the student's identifier in the gradebook:
// Canvas's ID, Moodle's ID number) are required; "name", "email",
// "sis_user_id", "sis_login_id", "section", "canvas_id" (Canvas's user id,
// in place of "student" in the canvas layout) and "moodle_participant"
// (the number of Moodle's "Participant N", which moodle-worksheet needs)
// may follow, so that one roster serves every layout. Other columns are
// refused, so that a misspelt one is never silently empty.
struct RosterEntry {
  std::string submission;
  std::string student;
  std::string name;
  std::string email;
  std::string sis_user_id;
  std::string sis_login_id;
  std::string section;
  std::string canvas_id;
  std::string moodle_participant;
};

// Reads a roster: UTF-8 CSV (RFC 4180: quoted fields, doubled quotes, line
// ends inside quotes, CRLF or LF, a byte-order mark allowed) with a header.
// Throws RosterError for a missing or unknown column, a row of the wrong
// length, an empty submission or student, or a submission or student named
// twice.
std::vector<RosterEntry> parse_roster(std::string_view text, const std::string& name);
std::vector<RosterEntry> read_roster(const std::string& path);

enum class GradebookLayout { kCanvas, kMoodle, kMoodleWorksheet };

// "canvas", "moodle" or "moodle-worksheet"; throws std::invalid_argument
// for another word.
GradebookLayout gradebook_layout(const std::string& word);

// Why `roster` cannot make a gradebook in `layout` ("" when it can): the
// worksheet needs every row's moodle_participant.
std::string roster_problem(const std::vector<RosterEntry>& roster, GradebookLayout layout);

// The roster of a class without one: a row for each submission split out
// of Canvas's or Moodle's download, its student's id in "student" and the
// platform's own column ("canvas_id", "moodle_participant"). Empty when no
// submission came from one.
std::vector<RosterEntry> download_roster(const ClassResults& results);

// The layout a download's roster is written in when none is asked for:
// moodle-worksheet for Moodle's students, else canvas.
GradebookLayout download_layout(const ClassResults& results);

struct Gradebook {
  std::string csv;                    // gradebook.csv
  std::vector<std::string> absent;    // students of the roster without a submission
  std::vector<std::string> unlisted;  // submissions on no row of the roster
};

// The gradebook of `results` for `roster`, the assignment's column named
// `assignment`. Rows in the roster's order. Its maximum is the scenarios'
// points and the check's.
Gradebook gradebook(const ClassResults& results, const std::vector<RosterEntry>& roster,
                    GradebookLayout layout, const std::string& assignment);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GRADEBOOK_H_
