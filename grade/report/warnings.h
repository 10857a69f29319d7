// The compiler's warnings about a submission's own code, read from its build
// log: the submission's database.cpp is compiled with warning flags (-Wall
// -Wextra, or the course's), which change no code the compiler makes, and
// its warnings are information, never a cost.
#ifndef DBTABLE_GRADE_REPORT_WARNINGS_H_
#define DBTABLE_GRADE_REPORT_WARNINGS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace dbgrade {

// At most this many warnings are shown, each cut at kWarningBytes.
inline constexpr size_t kWarningsShown = 5;
inline constexpr size_t kWarningBytes = 300;

struct CompilerWarnings {
  size_t count = 0;                // warnings about the submission's own files
  std::vector<std::string> first;  // the first kWarningsShown of them, one line each
  std::string flags;               // the warning flags its compile was given ("" if none)
};

// The warnings of `build_log`'s compile of the submission's database.cpp
// (the logged command that compiles ".../database.cpp"): its lines
// "FILE:LINE:COLUMN: warning: ..." whose FILE lies in the submission's own
// folder, that folder taken off the name. A line is printable ASCII when
// shown: any other byte is a '?', and it is cut at kWarningBytes. The log
// is the compiler's output and holds the submission's text: nothing in it
// is trusted beyond these lines' form.
CompilerWarnings compiler_warnings(const std::string& build_log);

// The report's section: a blank line, "compiler warnings (-Wall -Wextra): N"
// and the first few, indented; "" when there are none.
std::string warnings_section(const CompilerWarnings& warnings);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_REPORT_WARNINGS_H_
