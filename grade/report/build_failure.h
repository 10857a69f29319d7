// A failed build in words a student can act on: the members of db_table
// that the submission does not define, read from the linker's lines, and
// the compiler's first error, put before the compiler's whole output.
//
// The log is the compiler's and the linker's output on the submission's
// code, so every name read from it is the submission's text: it is kept to
// a bounded number of names of bounded length, and shown through
// printable().
#ifndef DBTABLE_GRADE_REPORT_BUILD_FAILURE_H_
#define DBTABLE_GRADE_REPORT_BUILD_FAILURE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbgrade {

// At most this many members are named; the rest are counted.
inline constexpr size_t kMaxMissingMembers = 24;
// A name longer than this is cut.
inline constexpr size_t kMaxMemberName = 160;

struct MissingMembers {
  std::vector<std::string> names;  // "db_table::add_row()", printable, in the linker's order
  size_t more = 0;                 // further members, not named
};

// The members of db_table that the linker found no definition of, from its
// "undefined reference to `db_table::...'" lines (GNU ld, gold: also with
// the quotes a UTF-8 locale gives) and "undefined symbol: db_table::..."
// (lld, mold). Each once, with the library's string type written
// std::string and size_t for unsigned long.
MissingMembers missing_members(std::string_view log);

// The members as a list for one line: "db_table::add_row(), db_table::get(
// std::string, size_t) and 2 more".
std::string member_list(const MissingMembers& missing);

// The first line of the log that reports an error (a compiler's "error:",
// a linker's undefined reference, "Not built:"), printable and cut at a
// length a line shows; "" when there is none.
std::string first_error(std::string_view log);

// A failed build's log as a student is handed it (build.log of the
// feedback): what is missing, in plain words, when members are; the first
// error; then the whole log as the compiler wrote it.
std::string build_failure_text(std::string_view log);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_REPORT_BUILD_FAILURE_H_
