// The child that starts a run, between fork and exec: what it is given
// (made before fork, as only async-signal-safe calls may follow fork in a
// process with threads) and what it does with it.
#ifndef DBTABLE_GRADE_CHILD_H_
#define DBTABLE_GRADE_CHILD_H_

#include <linux/filter.h>
#include <sys/types.h>

#include <string_view>
#include <utility>
#include <vector>

namespace dbgrade {

// Where dbtable-grade-run reports the wait status.
inline constexpr int kStatusFd = 3;
// Where the child moves its descriptors first: at least this high.
inline constexpr int kFirstHighFd = 64;
// What the child writes on the status descriptor when it cannot be set up.
inline constexpr std::string_view kExecFailed = "exec-failed\n";
inline constexpr std::string_view kJoinFailed = "cgroup-failed\n";
inline constexpr std::string_view kDropFailed = "setuid-failed\n";
inline constexpr std::string_view kFilterFailed = "filter-failed\n";

// Everything the child uses between fork and exec. Its pointers point into
// strings that must outlive it.
struct ChildPlan {
  std::vector<char*> argv;  // into strings that outlive the plan
  std::vector<char*> envp;
  const char* workdir = nullptr;
  // Descriptor number in the child -> this process's descriptor: 0 to
  // kResultFd, then the passed ones; -1: none.
  std::vector<std::pair<int, int>> fds;
  std::vector<int> kept;                 // every descriptor number the child keeps, sorted
  int high = kFirstHighFd;               // above every number in `fds`
  std::vector<const char*> cgroup_join;  // cgroup.procs files to write "0" to
  long uid = -1;                         // to drop to before exec; -1: none
  pid_t parent = 0;                      // this program
  // The system-call filter loaded last before exec, for the program and
  // everything it starts (see network_filter.h); nullptr: none.
  const sock_fprog* filter = nullptr;
};

// The child's side of fork: a session of its own, its control group, its
// descriptors (the plan's, all others closed), its working directory and
// uid, its system-call filter, then exec. Never returns; on a failure it says which on kStatusFd
// when it can, and exits with 127.
[[noreturn]] void exec_child(const ChildPlan& plan);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_CHILD_H_
