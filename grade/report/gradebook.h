// A class's totals for a learning platform's gradebook import. A roster
// (--roster FILE) maps submission names to students; gradebook.csv holds one
// row per student of the roster, in one of two layouts:
//
//   canvas  Canvas's gradebook import: "Student", "ID", "SIS User ID",
//           "SIS Login ID", "Section", then one column named after the
//           assignment, whose cells are the points earned.
//   moodle  Moodle's CSV grade import: "ID number", "Email address", "Full
//           name", then the assignment's column; on import, "Identify user
//           by" maps "ID number" (or "Email address") to the user field of
//           that name, and the assignment's column to the grade item.
//
// A student of the roster without a submission gets 0 and is listed; a
// submission that is on no row of the roster is listed too, never dropped.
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
// "sis_user_id", "sis_login_id" and "section" may follow. Other columns are
// refused, so that a misspelt one is never silently empty.
struct RosterEntry {
  std::string submission;
  std::string student;
  std::string name;
  std::string email;
  std::string sis_user_id;
  std::string sis_login_id;
  std::string section;
};

// Reads a roster: UTF-8 CSV (RFC 4180: quoted fields, doubled quotes, line
// ends inside quotes, CRLF or LF, a byte-order mark allowed) with a header.
// Throws RosterError for a missing or unknown column, a row of the wrong
// length, an empty submission or student, or a submission or student named
// twice.
std::vector<RosterEntry> parse_roster(std::string_view text, const std::string& name);
std::vector<RosterEntry> read_roster(const std::string& path);

enum class GradebookLayout { kCanvas, kMoodle };

// "canvas" or "moodle"; throws std::invalid_argument for another word.
GradebookLayout gradebook_layout(const std::string& word);

struct Gradebook {
  std::string csv;                    // gradebook.csv
  std::vector<std::string> absent;    // students of the roster without a submission
  std::vector<std::string> unlisted;  // submissions on no row of the roster
};

// The gradebook of `results` for `roster`, the assignment's column named
// `assignment`. Rows in the roster's order.
Gradebook gradebook(const ClassResults& results, const std::vector<RosterEntry>& roster,
                    GradebookLayout layout, const std::string& assignment);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GRADEBOOK_H_
