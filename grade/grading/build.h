// Building one submission: a private copy of its files (submission_files.h),
// then the library's host linked from its fixed part (grade/host/loop.cpp
// and the protocol, compiled once with the same compiler and flags: see
// HostObjects) and two objects compiled side by side against the copy's
// headers, in the sandbox: the copy's database.cpp and the host's dispatch
// (grade/host/dispatch.cpp). A build whose inputs were built before is taken
// from the build cache (build_cache.h) instead. The scenarios are not
// compiled here: the judge is built once, with the program.
//
// When asked, a second host is built beside the plain one, from its own
// copies and in parallel with it: every object compiled with the
// sanitizers (run/sanitizer.h), for the differential check and one more
// run of the scenarios. The plain host is the one that earns points.
#ifndef DBTABLE_GRADE_BUILD_H_
#define DBTABLE_GRADE_BUILD_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grading/build_cache.h"
#include "grading/memory_budget.h"
#include "grading/submission_files.h"
#include "model/results.h"
#include "run/process.h"

namespace dbgrade {

// The flags every object of the library's host is compiled with, the
// submission's database.cpp among them.
inline constexpr const char* kLibraryFlags = "-std=c++17 -O2";

struct BuildSettings;

// -Wall -Wextra.
std::vector<std::string> default_warning_flags();

// The host's fixed part, compiled once per compiler (or taken from the
// cache), kept in memory and written out beside each build that links it.
// Thread-safe: the first build that needs it compiles it while the others
// wait. One for the plain host, one for the sanitized host.
class HostObjects {
 public:
  explicit HostObjects(bool sanitized = false) : sanitized_(sanitized) {}
  [[nodiscard]] bool sanitized() const { return sanitized_; }

  struct Made {
    CacheFiles objects;     // loop.o, calls.o, codec.o
    std::string error;      // the grader could not compile it: how; else ""
    bool compiled = false;  // compiled by this call (not before, not from the cache)
  };
  // The objects, compiled in `work` (a build's scratch space) the first
  // time; a failure is not kept, so the next build tries again.
  Made get(const Runner& runner, const BuildSettings& settings, const std::string& work);

  // What identifies the fixed part: this program's version, the
  // compiler's identity (compiler_identity), the flags and the hash of the
  // host's sources. Found once.
  std::string key(const Runner& runner, const BuildSettings& settings);

 private:
  bool sanitized_;
  std::mutex mutex_;
  std::string key_;
  CacheFiles objects_;
};

// Job slots a build may borrow from its class for a compile that runs
// beside its own, so that a class's compilers stay within its --jobs.
class SpareJobs {
 public:
  SpareJobs() = default;
  SpareJobs(const SpareJobs&) = delete;
  SpareJobs& operator=(const SpareJobs&) = delete;
  SpareJobs(SpareJobs&&) = delete;
  SpareJobs& operator=(SpareJobs&&) = delete;
  virtual ~SpareJobs() = default;
  // Takes an idle slot if there is one, without waiting.
  virtual bool try_borrow() = 0;
  virtual void give_back() = 0;
};

struct BuildSettings {
  std::vector<std::string> compiler;   // the compiler and any arguments of its own
  std::vector<Mount> compiler_mounts;  // what the compiler needs outside /usr (compiler_mounts())
  std::string compiler_refused;        // why the compiler cannot be used; "" when it can
  std::string host_dir;                // holds host/ (loop.cpp, dispatch.cpp) and protocol/
  Limits limits;                       // for the compiler: memory_bytes is the build's own limit
  // Shared by the builds that run at once: each holds its memory limit
  // while its compiler runs. nullptr: builds do not wait for one another.
  MemoryBudget* memory = nullptr;
  // Where builds are kept by content; nullptr: every build compiles (--no-cache).
  const BuildCache* cache = nullptr;
  // Given to the compile of the submission's database.cpp alone, so that its
  // log holds the compiler's warnings about the submission's code (shown as
  // information: report/warnings.h). Warning flags change no code the
  // compiler makes; they are part of the build's cache key, as its log is
  // kept with it.
  std::vector<std::string> warning_flags = default_warning_flags();
  // The host's fixed part, shared by the copies of these settings.
  std::shared_ptr<HostObjects> host_objects = std::make_shared<HostObjects>();
  // Whether the sanitized host is built too, and its fixed part.
  bool sanitized = false;
  std::shared_ptr<HostObjects> sanitized_objects = std::make_shared<HostObjects>(true);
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
  // The digest of the copy built (copy_digest): the submission's content,
  // and what the cache keeps its build by; "" when no copy was made.
  std::string digest;
  bool from_cache = false;  // taken from the build cache: nothing was compiled
  int compiles = 0;         // compiler runs this build made (the host's fixed part's included)
  // The sanitized host, when it was asked for and built: its directory
  // ("" otherwise), and the directories the submission's sources were
  // compiled from as its compiler saw them, by which a report's frames are
  // known as the submission's own.
  std::string sanitized_dir;
  std::vector<std::string> sanitized_roots;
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

// Copies `submission` into `work`/src and builds its host into `work`/bin:
// from the cache when it holds the same build, else compiled, each
// compiler once the memory budget, if any, has room for its limit, the
// two compiles side by side when `spare` lends a slot (nullptr: always).
// A successful build is then cached; a failed one never is. A compiler
// that ran out of memory is a failed build whose log says "the compiler
// used more than N MiB". With settings.sanitized, the sanitized host is
// built beside the plain one (cached on its own); when it alone fails, the
// build stands without it, and its log says why.
Build build_submission(const Runner& runner, const BuildSettings& settings,
                       const std::string& submission, const std::string& work,
                       SpareJobs* spare = nullptr);

// The identity of `compiler` for the cache: its real path, size and change
// time, and what it prints for --version (run in a box of `runner` without
// the sandbox).
std::string compiler_identity(const Runner& runner, const std::vector<std::string>& compiler);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_BUILD_H_
