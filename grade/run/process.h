// Runs one graded process (a compiler or one scenario) under dbtable-grade-run,
// in the sandbox when there is one, with a wall-clock timeout, limits on its
// address space, file sizes and output, and nothing of it left behind.
#ifndef DBTABLE_GRADE_PROCESS_H_
#define DBTABLE_GRADE_PROCESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/sandbox.h"

namespace dbgrade {

// A run's wall-clock limit when its request sets none.
inline constexpr int kDefaultRunTimeoutSeconds = 10;

struct Limits {
  int timeout_seconds = kDefaultRunTimeoutSeconds;  // wall clock, from start to end
  uint64_t memory_bytes = 0;                        // address space of the program; 0: none
  uint64_t file_bytes = 0;                          // largest file it may write; 0: none
  uint64_t tmp_bytes = 0;                           // size of the sandbox's private /tmp
  size_t output_bytes = 0;                          // standard output kept; more ends the run
  size_t error_bytes = 0;                           // standard error kept; more is dropped
};

// A descriptor of this program that a run is given under the number
// `inside`: 0, 1 or 2 replace its standard input, output or error (a replaced
// stream is not captured), or a number from 5 up (3 and 4 stay the
// supervisor's status and the result channel), below 64.
struct PassedFd {
  int inside;
  int fd;
};

struct Request {
  std::vector<std::string> command;      // the program and its arguments, as it sees them
  std::vector<Mount> mounts;             // what it may see besides the system
  std::string scratch;                   // host directory: its working directory and
                                         // /tmp when there is no sandbox
  std::vector<std::string> environment;  // NAME=VALUE, besides PATH, HOME, TMPDIR and LC_ALL
  bool result_channel = false;           // give it the descriptor a scenario reports on
  Limits limits;
  // Descriptors it is given. Runner::run takes them over: it closes them in
  // this program right after fork (or when it cannot start the run), so that
  // two runs connected by pipes see each other's end as end of file.
  std::vector<PassedFd> passed;
  // When it becomes true, the run is stopped and killed as at its timeout,
  // with Outcome::End::kCancelled; nullptr: never.
  const std::atomic<bool>* cancel = nullptr;
};

struct Outcome {
  enum class End {
    kExited,       // the program exited with `code`
    kSignaled,     // the program was ended by signal `code`
    kTimedOut,     // the timeout ended it
    kOutputLimit,  // its standard output outgrew the limit
    kCancelled,    // Request::cancel stopped it
  };
  End end = End::kExited;
  int code = 0;
  std::optional<bool> passed;  // the verdict it reported on the result channel
  std::string reported;        // what it wrote there, up to a line's length
  std::string out;             // standard output (up to the verdict, if one came)
  std::string err;             // standard error
  bool out_cut = false;
  bool err_cut = false;
};

// The file descriptor number and environment variable by which a scenario
// process finds its result channel.
inline constexpr int kResultFd = 4;
inline constexpr const char* kResultFdVariable = "DBTABLE_GRADE_RESULT_FD";

class Runner {
 public:
  // `supervisor` is the host path of dbtable-grade-run.
  Runner(Sandbox sandbox, std::string supervisor);

  [[nodiscard]] const Sandbox& sandbox() const { return sandbox_; }

  // Runs `request` to its end. Throws std::runtime_error when the process
  // cannot be started at all (no pipe, no fork).
  [[nodiscard]] Outcome run(const Request& request) const;

 private:
  Sandbox sandbox_;
  std::string supervisor_;
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PROCESS_H_
