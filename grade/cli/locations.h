// Where dbtable-grade finds what it builds and runs with: the grader's
// scenario sources (for their labels and points), the host's sources,
// dbtable-grade-run and dbtable-grade-judge. Installed, they are under
// share/ and libexec/ of its own prefix; in a build tree, in the source tree
// and beside the program.
#ifndef DBTABLE_GRADE_LOCATIONS_H_
#define DBTABLE_GRADE_LOCATIONS_H_

#include <string>
#include <vector>

namespace dbgrade {

struct Locations {
  std::string scenarios_dir;  // holds main.cpp and output.h
  std::string host_dir;       // holds host/ (loop.cpp, dispatch.cpp) and protocol/
  std::string supervisor;     // dbtable-grade-run
  std::string judge;          // dbtable-grade-judge
};

// Throws std::runtime_error naming what is missing.
Locations find_locations();

// Copies into `dir` (made here, readable by every user) what a box reads of
// dbtable-grade's own: the supervisor, the judge and the host's sources.
// Boxes run under uids of their own, which may not reach where these are
// installed or built (a build tree in a home directory, say). Returns
// `from` with those paths in `dir`. Throws std::filesystem::filesystem_error
// or std::runtime_error.
Locations stage_locations(const Locations& from, const std::string& dir);

// The compiler to build submissions with: $CXX when set (split at blanks,
// so "ccache g++" works), else the one this program was configured with; the
// program looked up on PATH. Throws std::runtime_error when it is not found.
std::vector<std::string> find_compiler();

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_LOCATIONS_H_
