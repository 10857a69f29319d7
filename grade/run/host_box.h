// The box a submission's library host runs in, for a scenario or for the
// differential check: its request, and this program's ends of the three
// pipes it talks over.
//
// The host reads calls on wire::kHostCallsFd, writes answers on
// wire::kHostAnswersFd and its standard output into the output pipe; its
// standard error is captured by the runner. It sees its own program and
// nothing else of the grading: `hidden` directories of the system's (where
// the judge is installed) are covered by empty ones.
#ifndef DBTABLE_GRADE_HOST_BOX_H_
#define DBTABLE_GRADE_HOST_BOX_H_

#include <string>
#include <vector>

#include "base/fd.h"
#include "run/process.h"

namespace dbgrade {

// The name of the library's host program, in the directory a build leaves
// it in (Build::binary_dir) and in the box.
inline constexpr const char* kHostProgram = "host";

struct HostBox {
  Request request;  // passes the host's pipe ends: Runner::run closes them
  Fd calls;         // this program's writing end of the calls
  Fd answers;       // its reading end of the answers
  Fd output;        // its reading end of the host's standard output
  Fd report;        // a sanitized host's report channel (run/sanitizer.h); else none
};

// A host box of the program built in `host_dir`, working in `scratch`
// (made here; the caller removes it), with `limits`. When the runner gives
// each box a uid of its own, the box gets a copy of the program in its
// scratch directory, which becomes that uid's for the run. Throws
// std::runtime_error when a pipe or the copy cannot be made.
//
// A `sanitized` host (built with the sanitizers) gets their report channel
// and environment, and the same limits but for the sanitizer's own memory:
// its address space is not capped (the sanitizer reserves terabytes it
// never uses), and its box's memory is raised by sanitizer_memory_allowance.
HostBox host_box(const Runner& runner, const std::string& host_dir,
                 const std::vector<std::string>& hidden, const std::string& scratch,
                 const Limits& limits, bool sanitized = false);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_HOST_BOX_H_
