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
inline constexpr std::string_view kNetnsFailed = "netns-failed\n";
// What dbtable-grade-run writes on the status descriptor once the program
// has been exec'd, before the line of its end.
inline constexpr std::string_view kStartedLine = "started\n";
// The lines dbtable-grade-run writes instead when the program could not be
// started: "exec-failed ERRNO", "fork-failed ERRNO" or "setup-failed: WHAT".
inline constexpr std::string_view kProgramExecFailed = "exec-failed ";
inline constexpr std::string_view kForkFailed = "fork-failed ";

// What the child writes on its exec report when it cannot start its
// program: which step failed, with its errno and, for a descriptor it
// could not place, that descriptor's number in the box.
struct ExecReport {
  enum Step : int { kExec = 1, kPlace = 2 };
  int step = 0;
  int error = 0;
  int inside = -1;
};

// Everything the child uses between fork and exec. Its pointers point into
// strings that must outlive it.
struct ChildPlan {
  std::vector<char*> argv;  // into strings that outlive the plan
  std::vector<char*> envp;
  const char* workdir = nullptr;
  // Descriptor number in the child -> this process's descriptor: 0 to
  // kResultFd, then the passed ones.
  std::vector<std::pair<int, int>> fds;
  std::vector<int> kept;                 // every descriptor number the child keeps, sorted
  int high = kFirstHighFd;               // above every number in `fds`
  std::vector<const char*> cgroup_join;  // cgroup.procs files to write "0" to
  long uid = -1;                         // to drop to before exec; -1: none
  bool own_netns = false;                // a network namespace of its own (needs root)
  pid_t parent = 0;                      // this program
  // The system-call filter loaded last before exec, for the program and
  // everything it starts (see network_filter.h); nullptr: none.
  const sock_fprog* filter = nullptr;
  // The writing end of a close-on-exec pipe of this program's: the child
  // writes an ExecReport there when exec fails or a descriptor cannot be
  // placed, and it is closed by exec when exec succeeds, so that the reader
  // knows which, and when.
  int exec_report = -1;
};

// The child's side of fork: a session of its own, every signal at its
// default disposition and none blocked, its control group, its descriptors
// (the plan's, all others closed), its working directory, its network
// namespace when it is to have one of its own, its uid, its
// system-call filter, then exec. Never returns; on a failure it says which
// on kStatusFd when it can (and on the exec report when exec fails or a
// descriptor cannot be placed: a box never starts without one of its
// descriptors), and exits with 127.
[[noreturn]] void exec_child(const ChildPlan& plan);

// Starts a child that runs exec_child(plan), and returns its pid once it
// has exec'd or ended; -1 with errno when it cannot start. The child
// shares this process's memory until its exec, and the calling thread
// waits meanwhile: no page table is copied and no page of this process is
// made copy-on-write, which a fork of a large process with many threads
// pays for at the fork and again at every later write. All signals are
// blocked in the calling thread around the start, so that no handler of
// this program runs in the child before it resets them.
pid_t spawn_child(const ChildPlan& plan);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_CHILD_H_
