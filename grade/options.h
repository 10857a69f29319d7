// dbtable-grade's command line.
#ifndef DBTABLE_GRADE_OPTIONS_H_
#define DBTABLE_GRADE_OPTIONS_H_

#include <string>
#include <vector>

namespace dbgrade {

struct Options {
  std::vector<std::string> submissions;  // directories, in the order given
  std::string out = "grades";
  int jobs = 0;                 // 0: one per core
  int timeout_seconds = 10;     // per scenario, wall clock
  int memory_mib = 1024;        // address space per scenario
  int output_limit_kib = 1024;  // standard output (and error) kept per scenario
  bool no_sandbox = false;
};

// What parse_options() decided.
struct Parsed {
  enum class Action { kGrade, kExit };
  Action action = Action::kGrade;
  int exit_status = 0;  // for kExit: 0 after --help or --version, 2 on a usage error
  std::string message;  // for kExit: the text to print (help, version or error)
  Options options;
};

// Reads the command line. A usage error (no submission, an unknown option, a
// value out of range, a submission that is not a directory) gives kExit
// with status 2 and a message naming the problem.
Parsed parse_options(int argc, const char* const* argv, const std::string& version);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_OPTIONS_H_
