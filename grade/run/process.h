// Runs one graded process (a compiler or one scenario) under dbtable-grade-run
// in a box: the sandbox when there is one, a control group of its own where
// this process may make them, and an unprivileged uid of its own when this
// process is root; with a wall-clock and a CPU-time limit, limits on its
// memory, processes, open files, file sizes and output, and nothing of it
// left behind.
#ifndef DBTABLE_GRADE_PROCESS_H_
#define DBTABLE_GRADE_PROCESS_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "run/cgroup.h"
#include "run/defaults.h"
#include "run/identity.h"
#include "run/limits.h"
#include "run/sandbox.h"

namespace dbgrade {

// A descriptor of the caller's given to the box under the number `inside`:
// 0, 1 or 2 (then it replaces /dev/null as standard input, or the pipe that
// captures standard output or error), or 5 and above (3 and 4 are the
// status and result channels).
// It owns the descriptor: closed when it goes, whether or not it was run.
struct PassedFd {
  int inside = -1;
  Fd fd;
};

// Boxes that start together, such as a scenario's judge and host: the clock
// of each starts only once every one has started, so that neither is
// charged for the time the other took to start; a box whose partner could
// not start is stopped (Outcome::End::kCancelled). Thread-safe.
class StartGate {
 public:
  explicit StartGate(int parties) : parties_(parties) {}

  // Says that this party's box has started (or could not), then waits for
  // every other party; returns whether all of them started.
  bool arrive_and_wait(bool started);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int parties_;
  int count_ = 0;
  bool all_started_ = true;
};

// What a box runs. Move-only: it owns the descriptors it passes, and
// running it consumes it.
struct Request {
  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  Request(Request&&) = default;
  Request& operator=(Request&&) = default;
  ~Request() = default;

  std::vector<std::string> command;      // the program and its arguments, as it sees them
  std::vector<Mount> mounts;             // what it may see besides the system
  std::string scratch;                   // host directory: its working directory and
                                         // /tmp when there is no sandbox
  std::vector<std::string> environment;  // NAME=VALUE, besides PATH, HOME, TMPDIR, LC_ALL and PWD
  bool result_channel = false;           // give it the descriptor a scenario reports on
  Limits limits;
  // Host paths the box must read or write (its scratch directory, its copy
  // of a program or a submission): given to the box's uid for the run, each
  // with everything below it, and given back afterwards.
  std::vector<std::string> box_owned;
  // Descriptors given to the box. The child gets its copies at fork (as
  // descriptors that stay open across exec, so the caller's own may be
  // close-on-exec). Runner::run takes them over with the request: it closes
  // them in this program right after fork, or when it cannot start the run,
  // so that two runs connected by pipes see each other's end as end of
  // file; a request never run closes them when it goes. Output passed as 1
  // or 2 is not captured.
  std::vector<PassedFd> passed;
  // Gives `fd` to the box as `inside` (see passed).
  void pass(int inside, Fd fd) { passed.push_back({inside, std::move(fd)}); }
  // When it becomes true the run is stopped as at a timeout; nullptr: never.
  const std::atomic<bool>* cancel = nullptr;
  // The box's uid, leased by the caller (Runner::lease_uids) and held for
  // the run; unset: the runner leases one itself, waiting while none is free.
  std::optional<uid_t> uid;
  // The gate this box starts at with others; nullptr: it starts alone.
  StartGate* gate = nullptr;
};

struct Outcome {
  enum class End {
    kExited,       // the program exited with `code`
    kSignaled,     // the program was ended by signal `code`
    kTimedOut,     // the timeout ended it
    kOutputLimit,  // its standard output outgrew the limit
    kCpuLimit,     // its processes used up the CPU time limit
    kCancelled,    // Request::cancel stopped it
    kError,        // the grader failed to run it: `error` says how
  };
  End end = End::kExited;
  int code = 0;
  std::string error;           // kError: what failed
  std::optional<bool> passed;  // the verdict it reported on the result channel
  std::string reported;        // what it wrote there, up to a line's length
  std::string out;             // standard output (up to the verdict, if one came)
  std::string err;             // standard error
  bool out_cut = false;
  bool err_cut = false;
  // Why each start of the box that was tried again failed: a failure of
  // the grader's side that passes (a program busy being written, no
  // process to be had for a moment). Empty when the first start worked.
  std::vector<std::string> start_retries;
  // What the box left among its files that giving them back did not follow
  // (see tree.h): host paths of links, each left as it was.
  std::vector<std::string> unfollowed;
};

// A failure of the grader's own, not of what it runs: a box it could not
// start, say. Whatever was being graded says nothing about the submission.
class GraderFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file descriptor number and environment variable by which a scenario
// process finds its result channel.
inline constexpr int kResultFd = 4;
inline constexpr const char* kResultFdVariable = "DBTABLE_GRADE_RESULT_FD";

// Processes of a box besides the program's own: the supervisor, and in the
// sandbox bubblewrap's own outside the namespaces (the supervisor is the
// namespace's process 1).
inline constexpr int kBoxProcessesUnsandboxed = 1;
inline constexpr int kBoxProcessesSandboxed = 2;

// Runs requests, each in a box of its own. Thread-safe: run() may be called
// from several threads at once, each run getting its own uid, group and
// namespaces.
class Runner {
 public:
  // `supervisor` is the host path of dbtable-grade-run. `cgroups` may be
  // unavailable; `uids` is null when boxes keep this process's uid (it is
  // not root).
  Runner(Sandbox sandbox, std::string supervisor, Cgroups cgroups = {},
         std::shared_ptr<UidPool> uids = nullptr);

  [[nodiscard]] const Sandbox& sandbox() const { return sandbox_; }
  [[nodiscard]] const Cgroups& cgroups() const { return cgroups_; }
  [[nodiscard]] bool drops_root() const { return uids_ != nullptr; }

  // `n` uids for boxes that run at once (Request::uid), all or none,
  // waiting while fewer are free; none when boxes keep this process's uid.
  // Throws std::runtime_error when the pool holds fewer than `n` in all.
  [[nodiscard]] UidLeases lease_uids(unsigned n) const;

  // A runner like this one but without the sandbox: its boxes keep the
  // control groups and uids.
  [[nodiscard]] Runner without_sandbox() const {
    return Runner(Sandbox(), supervisor_, cgroups_, uids_);
  }

  // Runs `request` to its end. Never throws for a failure of its own (no
  // pipe, no fork, a group that cannot be made, a supervisor or sandbox that
  // cannot start or reports nonsense): that is End::kError with `error`. A
  // start that fails for a passing reason of the grader's side (ETXTBSY,
  // EAGAIN from fork or clone) is tried again a few times, with the same
  // passed descriptors, before the program has run at all.
  [[nodiscard]] Outcome run(Request request) const noexcept;

 private:
  Outcome run_or_throw(Request& request) const;

  Sandbox sandbox_;
  std::string supervisor_;
  Cgroups cgroups_;
  std::shared_ptr<UidPool> uids_;
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PROCESS_H_
