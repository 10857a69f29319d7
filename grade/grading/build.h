// Building one submission: a private copy of its files (submission_files.h), then the
// library's host (grade/host/server.cpp and the protocol) compiled with the
// copy's database.cpp against the copy's headers alone, in the sandbox. The
// scenarios are not compiled here: the judge is built once, with the program.
#ifndef DBTABLE_GRADE_BUILD_H_
#define DBTABLE_GRADE_BUILD_H_

#include <string>
#include <vector>

#include "grading/memory_budget.h"
#include "grading/submission_files.h"
#include "model/results.h"
#include "run/process.h"

namespace dbgrade {

struct BuildSettings {
  std::vector<std::string> compiler;   // the compiler and any arguments of its own
  std::vector<Mount> compiler_mounts;  // what the compiler needs outside /usr (compiler_mounts())
  std::string compiler_refused;        // why the compiler cannot be used; "" when it can
  std::string host_dir;                // holds host/server.cpp and protocol/
  Limits limits;                       // for the compiler: memory_bytes is the build's own limit
  // Shared by the builds that run at once: each holds its memory limit
  // while its compiler runs. nullptr: builds do not wait for one another.
  MemoryBudget* memory = nullptr;
};

struct Build {
  Status status = Status::kGraded;  // kGraded: built (unless `error`)
  std::string log;                  // what the compiler printed, or what is missing
  std::string binary;               // host path of the built library's host
  std::string binary_dir;           // its directory
  std::string error;                // the grader failed to run the compiler: how; else ""
  // The copy's database.cpp, at most kMaxSimilaritySourceBytes of it, for the
  // similarity hints; "" when the submission lacks a file.
  std::string source;
};

// What the compiler's box must show besides /usr: the directory of the
// compiler's real path and those its driver reads (-print-search-dirs,
// -print-prog-name=cc1plus), found by running it in a box like those of
// `runner` but without the sandbox. None of them may be under /home, /root or $HOME:
// then `refused` says so and nothing is returned.
std::vector<Mount> compiler_mounts(const Runner& runner, const std::vector<std::string>& compiler,
                                   std::string& refused);

// Whether `dir` (a canonical path) is a home directory or below one:
// under /home, /root or `home`.
bool under_home(const std::string& dir, const std::string& home);

// Whether the compiler's output says it ran out of memory: an allocation
// that failed at the address-space limit, or a compiler pass killed (as the
// control group's limit kills it).
bool compiler_ran_out_of_memory(const std::string& output);

// Copies `submission` into `work`/src and compiles it into `work`/bin,
// once the memory budget, if any, has room for its limit. A compiler that
// ran out of memory is a failed build whose log says "the compiler used
// more than N MiB".
Build build_submission(const Runner& runner, const BuildSettings& settings,
                       const std::string& submission, const std::string& work);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_BUILD_H_
