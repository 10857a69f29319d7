#include "run/child.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <vector>

#include "run/network_filter.h"

// GCC says it defines __SANITIZE_ADDRESS__; clang, through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DBTABLE_GRADE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DBTABLE_GRADE_SANITIZED 1
#endif
#endif

namespace dbgrade {

namespace {

// The child's exit status when it cannot be set up or exec fails, as a
// shell's for a command it cannot run.
constexpr int kCannotStart = 127;
// Descriptors the child can move: the five channels and what is passed.
constexpr size_t kMaxMoved = 64;

void write_status(std::string_view line) {
  [[maybe_unused]] const ssize_t written = write(kStatusFd, line.data(), line.size());
}

// Ends the child that cannot give the box its descriptor `inside`, saying
// so on the exec report `report` (no other descriptor of its own is in
// place yet).
[[noreturn]] void fail_to_place(int report, int inside, int error = 0) {
  const ExecReport failed{ExecReport::kPlace, error != 0 ? error : errno, inside};
  [[maybe_unused]] const ssize_t reported = write(report, &failed, sizeof failed);
  _exit(kCannotStart);
}

// Closes every descriptor from `first` up to, not including, `last` (-1:
// all above).
void close_range_of(int first, int last) {
  if (last >= 0 && first >= last) return;
#ifdef SYS_close_range
  const unsigned end = last < 0 ? ~0U : static_cast<unsigned>(last - 1);
  if (syscall(SYS_close_range, first, end, 0) == 0) return;
#endif
  const int limit = last >= 0 ? last : static_cast<int>(sysconf(_SC_OPEN_MAX));
  for (int fd = first; fd < limit; ++fd) close(fd);
}

// Every signal at its default disposition, then none blocked: whatever
// this program ignores or blocks (SIGPIPE, the stop signals its own thread
// takes), a box starts the same. An ignored signal would stay ignored
// across exec. The C library's own signals refuse the change, and keep
// what they have.
void reset_signals() {
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &deflt, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Loads the plan's system-call filter, if it has one; on a failure says so
// and ends the child.
void load_plan_filter(const ChildPlan& plan) {
  if (plan.filter == nullptr || load_filter(*plan.filter)) return;
  write_status(kFilterFailed);
  _exit(kCannotStart);
}

#ifndef DBTABLE_GRADE_SANITIZED
// The child's stack while it shares this process's memory: its frames
// until exec, far less than this.
constexpr size_t kChildStack = size_t{256} * 1024;

int child_main(void* plan) {
  exec_child(*static_cast<const ChildPlan*>(plan));
}
#endif

}  // namespace

[[noreturn]] void exec_child(const ChildPlan& plan) {
  // A session and process group of its own, so that a run never outlives
  // the grading (see below for the death signal).
  setsid();
  reset_signals();
  // The exec report goes above everything the child keeps, still closed on
  // exec; where it cannot, the report says so where it is.
  const int report = fcntl(plan.exec_report, F_DUPFD_CLOEXEC, plan.high);
  if (report < 0) fail_to_place(plan.exec_report, kStatusFd);
  // Each descriptor is first moved above all of them, so that putting one
  // in its place cannot close another that is still to be moved.
  std::array<std::pair<int, int>, kMaxMoved> high{};
  size_t count = 0;
  for (const auto& [inside, fd] : plan.fds) {
    if (count == high.size()) fail_to_place(report, inside, EMFILE);
    const int moved = fcntl(fd, F_DUPFD, plan.high);
    if (moved < 0) fail_to_place(report, inside);
    high[count++] = {inside, moved};
  }
  for (size_t i = 0; i < count; ++i) {
    if (dup2(high[i].second, high[i].first) < 0) fail_to_place(report, high[i].first);
  }
  // Everything but the kept numbers and the report is closed: the gaps
  // between them and all above the last, the moved copies included.
  int from = 0;
  for (const int keep : plan.kept) {
    close_range_of(from, keep);
    from = keep + 1;
  }
  close_range_of(from, report);
  close_range_of(report + 1, -1);
  for (const char* procs : plan.cgroup_join) {
    const int fd = open(procs, O_WRONLY | O_CLOEXEC);
    const bool joined = fd >= 0 && write(fd, "0", 1) == 1;
    if (fd >= 0) close(fd);
    if (!joined) {
      write_status(kJoinFailed);
      _exit(kCannotStart);
    }
  }
  if (chdir(plan.workdir) != 0) _exit(kCannotStart);
  // Only a loopback, down: nothing of the network, nor another box's
  // abstract Unix sockets, which belong to a network namespace.
  if (plan.own_netns && unshare(CLONE_NEWNET) != 0) {
    write_status(kNetnsFailed);
    _exit(kCannotStart);
  }
  if (plan.uid >= 0) {
    const auto id = static_cast<uid_t>(plan.uid);
    // The system calls themselves: the C library's wrappers would change
    // the uid of every thread they know of, which in a child that shares
    // this program's memory are this program's own.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, id) != 0 ||
        syscall(SYS_setuid, id) != 0 || syscall(SYS_setuid, 0) == 0) {
      write_status(kDropFailed);
      _exit(kCannotStart);
    }
  }
  // SIGTERM when this program ends; asked for after the change of uid,
  // which clears it.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) _exit(kCannotStart);
  // This program ended before the death signal was asked for.
  if (getppid() != plan.parent) _exit(kCannotStart);
  load_plan_filter(plan);
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  const ExecReport failed{ExecReport::kExec, errno, -1};
  [[maybe_unused]] const ssize_t reported = write(report, &failed, sizeof failed);
  write_status(kExecFailed);
  _exit(kCannotStart);
}

pid_t spawn_child(const ChildPlan& plan) {
#ifdef DBTABLE_GRADE_SANITIZED
  // A sanitizer's bookkeeping does not expect a second process in its
  // memory: a plain fork there.
  const pid_t pid = fork();
  if (pid == 0) exec_child(plan);
  return pid;
#else
  // One stack per thread, made once: the thread waits while its child
  // uses it.
  thread_local std::vector<char> stack(kChildStack);
  sigset_t all;
  sigset_t kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  const pid_t pid = clone(child_main, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD,
                          const_cast<ChildPlan*>(&plan));
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  errno = error;
  return pid;
#endif
}

}  // namespace dbgrade
