#include "run/process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "run/box_tmp.h"
#include "run/capture.h"
#include "run/child.h"
#include "run/fork_lock.h"
#include "run/network_filter.h"
#include "run/tree.h"

namespace dbgrade {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSupervisorInside = "/grade/libexec/dbtable-grade-run";
// How long a process told to stop has before it is killed outright.
constexpr std::chrono::milliseconds kGrace{2000};
// Without a pidfd, how often the end of the process is looked for.
constexpr int kPollSliceMs = 20;
// With a pidfd, which ends the wait when the process ends, the longest wait.
constexpr int kPidfdSliceMs = 1000;
// With a CPU-time limit counted over a control group, or a cancel flag,
// how often they are looked at.
constexpr int kCpuSliceMs = 50;
constexpr long long kNsPerSecond = 1000000000LL;
// Digits of a number in a status line: an exit status or signal fits, and
// nothing that overflows an int does.
constexpr size_t kMaxDigits = 9;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// argv or envp for execve: pointers into `strings`, which must outlive it.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// The verdict a scenario reported: its first line, "PASS" or "FAIL".
std::optional<bool> parse_result(const std::string& text) {
  if (text.rfind("PASS\n", 0) == 0) return true;
  if (text.rfind("FAIL\n", 0) == 0) return false;
  return std::nullopt;
}

// "exit N", "signal N" or "cpu N", as dbtable-grade-run reports it.
bool parse_status(const std::string& text, Outcome::End& end, int& code) {
  const size_t space = text.find(' ');
  if (space == std::string::npos || text.back() != '\n') return false;
  const std::string word = text.substr(0, space);
  const std::string number = text.substr(space + 1, text.size() - space - 2);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > kMaxDigits) {
    return false;
  }
  code = std::stoi(number);
  if (word == "exit") {
    end = Outcome::End::kExited;
  } else if (word == "signal") {
    end = Outcome::End::kSignaled;
  } else if (word == "cpu") {
    end = Outcome::End::kCpuLimit;
  } else {
    return false;
  }
  return true;
}

// The command the child runs: dbtable-grade-run with the limits and the
// request's program, wrapped in the sandbox when there is one. `nproc` is
// the supervisor's RLIMIT_NPROC for the program (0: none) and `uid` the one
// it drops to outside a sandbox (-1: none).
std::vector<std::string> child_command(const Sandbox& sandbox, const std::string& supervisor,
                                       const Request& request, int nproc, long uid,
                                       int seccomp_fd) {
  const Limits& limits = request.limits;
  std::vector<Mount> mounts = request.mounts;
  mounts.push_back({supervisor, kSupervisorInside, false});
  std::vector<std::string> command = {
      sandbox.active() ? kSupervisorInside : supervisor,
      std::to_string(kStatusFd),
      std::to_string(limits.address_space ? limits.memory_bytes : 0),
      std::to_string(limits.file_bytes),
      std::to_string(std::max(0, limits.cpu_seconds)),
      std::to_string(nproc),
      std::to_string(std::max(0, limits.open_files)),
      std::to_string(uid)};
  command.insert(command.end(), request.command.begin(), request.command.end());
  return sandbox.wrap(command, mounts, limits.tmp_bytes, seccomp_fd);
}

// The child's whole environment, with `tmp` as its home, temporary and
// working directory (bubblewrap sets PWD to the last itself).
std::vector<std::string> child_environment(const Request& request, const std::string& tmp,
                                           const std::string& workdir) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + tmp,
                                  "TMPDIR=" + tmp, "LC_ALL=C", "PWD=" + workdir};
  env.insert(env.end(), request.environment.begin(), request.environment.end());
  if (request.result_channel) {
    env.push_back(std::string(kResultFdVariable) + "=" + std::to_string(kResultFd));
  }
  return env;
}

// A started run, followed by this program until its process ends.
struct Watch {
  pid_t pid = 0;
  bool have_pidfd = false;
  Streams streams;
  Outcome outcome;  // its verdict once reported; why it was stopped, if it was
  Clock::time_point deadline;
  Clock::time_point kill_at = Clock::time_point::max();
  bool stopping = false;  // told to stop, for outcome.end
  const RunGroup* group = nullptr;
  long long cpu_limit_ns = 0;  // over the group; 0: none
  const std::atomic<bool>* cancel = nullptr;
};

// Tells the run to stop, for `why`; it has kGrace to do so.
void stop(Watch& watch, Outcome::End why) {
  if (watch.stopping) return;
  watch.stopping = true;
  watch.outcome.end = why;
  kill(watch.pid, SIGTERM);
  watch.kill_at = Clock::now() + kGrace;
}

// How long the next poll may wait: until the deadline, or once told to stop
// until it is killed, and no longer than a slice.
int next_wait_ms(const Watch& watch) {
  const Clock::time_point now = Clock::now();
  const Clock::time_point until = watch.stopping ? watch.kill_at : watch.deadline;
  const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  int slice = watch.have_pidfd ? kPidfdSliceMs : kPollSliceMs;
  if (watch.cpu_limit_ns > 0 || watch.cancel != nullptr) slice = std::min(slice, kCpuSliceMs);
  return static_cast<int>(std::clamp<long long>(wait_ms, 0, slice));
}

// Takes the verdict as soon as it is there.
void take_verdict(Watch& watch) {
  if (watch.outcome.passed) return;
  watch.outcome.passed = parse_result(watch.streams.text[kResult].text);
  if (!watch.outcome.passed) return;
  // The scenario flushed its output before it reported, so all of it is
  // in the pipe by now; anything later is not part of its report.
  Capture& out = watch.streams.text[kOut];
  const int out_fd = watch.streams.fds[kOut].fd;
  if (out_fd >= 0) read_available(out_fd, out);
  out.frozen = true;
}

// Whether the run's process has ended, seen without reaping it: while it is
// not reaped, its process group's number cannot be taken by another
// process, so killing that group cannot reach anything else.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Stops the run at the output limit, the CPU-time limit, the timeout or
// when cancelled, and kills it, group and all, when it has not stopped
// within its grace.
void enforce_limits(Watch& watch) {
  if (!watch.stopping && watch.streams.text[kOut].cut && !watch.outcome.passed) {
    stop(watch, Outcome::End::kOutputLimit);
  }
  if (!watch.stopping && watch.cancel != nullptr && watch.cancel->load()) {
    // A run that ended on its own had its status written before whatever
    // made its peer cancel it: such a run is let end, not stopped.
    Capture& status = watch.streams.text[kStatus];
    if (watch.streams.fds[kStatus].fd >= 0) read_available(watch.streams.fds[kStatus].fd, status);
    if (status.text.find('\n') == std::string::npos) stop(watch, Outcome::End::kCancelled);
  }
  if (!watch.stopping && watch.cpu_limit_ns > 0 &&
      static_cast<long long>(watch.group->cpu_ns()) >= watch.cpu_limit_ns) {
    stop(watch, Outcome::End::kCpuLimit);
  }
  if (!watch.stopping && Clock::now() >= watch.deadline) stop(watch, Outcome::End::kTimedOut);
  if (watch.stopping && Clock::now() >= watch.kill_at) {
    kill(-watch.pid, SIGKILL);
    kill(watch.pid, SIGKILL);
    if (watch.group != nullptr) watch.group->kill_all();
    watch.kill_at = Clock::now() + kGrace;
  }
}

// Reads the run's pipes until its process has ended (or poll fails).
void follow(Watch& watch) {
  for (;;) {
    if (poll(watch.streams.fds.data(), watch.streams.fds.size(), next_wait_ms(watch)) < 0 &&
        errno != EINTR) {
      return;
    }
    watch.streams.read_ready();
    take_verdict(watch);
    if (has_ended(watch.pid)) return;
    enforce_limits(watch);
  }
}

// How `wait_status` reads, for an error message.
std::string describe_wait(int wait_status) {
  return WIFSIGNALED(wait_status)
             ? "was ended by signal " + std::to_string(WTERMSIG(wait_status))
             : "exited with status " + std::to_string(WEXITSTATUS(wait_status));
}

// The first line of `text`, for a one-line message.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The number after `prefix` in `line`; 0 when there is none.
int number_after(const std::string& line, std::string_view prefix) {
  const std::string digits = first_line(line.substr(prefix.size()));
  if (digits.empty() || digits.size() > kMaxDigits ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoi(digits);
}

// Whether a failure of fork or exec with `error` passes: a program still
// open for writing somewhere, or no process to be had for a moment.
bool passing(int error) {
  return error == ETXTBSY || error == EAGAIN;
}

// Whether a start that ended without a report of the supervisor's failed
// for a passing reason, as bubblewrap says it on standard error.
bool passing_in(const std::string& errors) {
  const std::array<int, 2> passing_errors = {ETXTBSY, EAGAIN};
  return std::any_of(passing_errors.begin(), passing_errors.end(), [&errors](int error) {
    return errors.find(std::strerror(error)) != std::string::npos;
  });
}

// Why a box whose program never started failed to start it, from what
// dbtable-grade-run reported on `status` and the box wrote on standard
// error; `program` is the command this process ran and `box_program` the
// box's own.
struct StartFailure {
  std::string why;
  bool passing = false;  // worth another try
};

StartFailure start_failure(const std::string& status, int wait_status, const std::string& program,
                           const std::string& box_program, const std::string& errors) {
  StartFailure failure;
  if (status.rfind(kProgramExecFailed, 0) == 0) {
    const int error = number_after(status, kProgramExecFailed);
    failure.why = "cannot start " + box_program + ": " + std::strerror(error);
    failure.passing = passing(error);
  } else if (status.rfind(kForkFailed, 0) == 0) {
    const int error = number_after(status, kForkFailed);
    failure.why =
        "cannot start " + box_program + ": the supervisor cannot fork: " + std::strerror(error);
    failure.passing = passing(error);
  } else if (status.rfind(kExecFailed, 0) == 0) {
    failure.why = "cannot start " + program;
  } else if (status.rfind(kJoinFailed, 0) == 0) {
    failure.why = "cannot put the run into its control group";
  } else if (status.rfind(kDropFailed, 0) == 0) {
    failure.why = "cannot change to the box's uid";
  } else if (status.rfind(kFilterFailed, 0) == 0) {
    failure.why = "cannot load the box's network filter";
  } else if (status.rfind(kNetnsFailed, 0) == 0) {
    failure.why = "cannot make the box's network namespace";
  } else if (status.empty()) {
    failure.why = program + " " + describe_wait(wait_status) + " before its program started";
    failure.passing = passing_in(errors);
  } else {
    failure.why = "the supervisor reported \"" + first_line(status) + "\"";
  }
  const std::string why = first_line(errors);
  if (!why.empty()) failure.why += " (" + why + ")";
  return failure;
}

// How a run that started and was not stopped ended, as dbtable-grade-run
// reported it on `status_line`; kError when it reported nothing, or nonsense.
void take_end(const std::string& status_line, int wait_status, const std::string& program,
              const std::string& errors, Outcome& outcome) {
  if (parse_status(status_line, outcome.end, outcome.code)) return;
  outcome.end = Outcome::End::kError;
  if (status_line.empty()) {
    outcome.error = program + " " + describe_wait(wait_status) + " without a report";
  } else {
    outcome.error = "the supervisor reported \"" + first_line(status_line) + "\"";
  }
  const std::string why = first_line(errors);
  if (!why.empty()) outcome.error += " (" + why + ")";
}

// Gives the box's files to its uid for the run, and back to this process
// when the run is over, also when it ends by an exception; each walk by
// descriptors (see tree.h), so that nothing the box swapped in is followed.
class Ownership {
 public:
  // `box` -1: boxes keep this process's uid, and nothing changes hands.
  Ownership(const std::vector<std::string>& paths, long box) : paths_(paths), box_(box) {
    if (box_ < 0) return;
    for (const std::string& path : paths_) {
      static_cast<void>(give_tree(path, static_cast<uid_t>(box_), static_cast<gid_t>(box_)));
    }
  }
  Ownership(const Ownership&) = delete;
  Ownership& operator=(const Ownership&) = delete;
  Ownership(Ownership&&) = delete;
  Ownership& operator=(Ownership&&) = delete;
  ~Ownership() { static_cast<void>(give_back()); }

  // Gives the files back, once; returns what the walks did not follow,
  // each as its host path.
  std::vector<std::string> give_back() noexcept {
    std::vector<std::string> unfollowed;
    if (std::exchange(box_, -1) < 0) return unfollowed;
    for (const std::string& path : paths_) {
      try {
        for (const std::string& rel : give_tree(path, getuid(), getgid()).unfollowed) {
          std::string host = path;
          if (!rel.empty()) host.append("/").append(rel);
          unfollowed.push_back(std::move(host));
        }
      } catch (const std::exception&) {
        // What is left stays the box's; it is in its scratch space, removed
        // by the caller.
      }
    }
    return unfollowed;
  }

 private:
  const std::vector<std::string>& paths_;
  long box_;
};

// The plan of the child that starts a run (see ChildPlan); it points into
// the arguments, which must outlive it.
ChildPlan make_plan(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& workdir, const Channels& channels, const Request& request,
                    const RunGroup* group, long uid, const std::vector<PassedFd>& extra) {
  ChildPlan plan;
  plan.argv = pointers(argv);
  plan.envp = pointers(env);
  plan.workdir = workdir.c_str();
  const std::array<int, kChildFds> ends = channels.child_ends();
  for (size_t i = 0; i < ends.size(); ++i) {
    if (ends[i] >= 0) plan.fds.emplace_back(static_cast<int>(i), ends[i]);
  }
  for (const std::vector<PassedFd>* list : {&request.passed, &extra}) {
    for (const PassedFd& p : *list) {
      plan.fds.emplace_back(p.inside, p.fd.get());
      plan.high = std::max(plan.high, p.inside + 1);
    }
  }
  for (const auto& [inside, fd] : plan.fds) plan.kept.push_back(inside);
  std::sort(plan.kept.begin(), plan.kept.end());
  plan.kept.erase(std::unique(plan.kept.begin(), plan.kept.end()), plan.kept.end());
  if (group != nullptr) {
    for (const std::string& procs : group->procs_files()) plan.cgroup_join.push_back(procs.c_str());
  }
  plan.uid = uid;
  plan.parent = getpid();
  return plan;
}

// Closes the descriptors a request passes, which Runner::run takes over: at
// the latest when it returns, and as soon as the child has its copies, so
// that two runs connected by pipes see each other's end as end of file.
class PassedDescriptors {
 public:
  explicit PassedDescriptors(std::vector<PassedFd>& passed) : passed_(passed) {}
  PassedDescriptors(const PassedDescriptors&) = delete;
  PassedDescriptors& operator=(const PassedDescriptors&) = delete;
  PassedDescriptors(PassedDescriptors&&) = delete;
  PassedDescriptors& operator=(PassedDescriptors&&) = delete;
  ~PassedDescriptors() { close_all(); }

  void close_all() {
    if (closed_) return;
    closed_ = true;
    for (PassedFd& p : passed_) p.fd.reset();
  }

 private:
  std::vector<PassedFd>& passed_;
  bool closed_ = false;
};

// Refuses descriptors the box cannot be given.
void check_passed(const std::vector<PassedFd>& passed) {
  for (const PassedFd& p : passed) {
    if (p.inside < 0 || p.inside == kStatusFd || p.inside == kResultFd || !p.fd.valid()) {
      throw std::runtime_error("descriptor " + std::to_string(p.fd.get()) + " cannot be given as " +
                               std::to_string(p.inside));
    }
  }
}

// How many times a box is started before a passing failure is the run's
// error, and the pause before the first retry, doubled for each next one.
constexpr int kStartTries = 5;
constexpr std::chrono::milliseconds kFirstRetryPause{50};
// How long a box may take to start its program (bubblewrap making its
// namespaces on a loaded machine, say) before that is the grader's error.
constexpr std::chrono::seconds kStartLimit{60};

// The child forked for a run, and how its exec went.
struct Forked {
  pid_t pid = -1;
  int fork_error = 0;  // fork failed with this; no child
  ExecReport failed;   // why the child did not exec its program (step 0: it did)
};

// Starts the child of `plan` (see spawn_child) and waits until it has exec'd or ended, with
// the fork lock held shared all the while (see fork_lock.h): no program
// this process writes is open then, in this process or in the child.
Forked fork_child(ChildPlan& plan) {
  Pipe report = make_pipe();
  plan.exec_report = report.write.get();
  Forked forked;
  const std::shared_lock<ForkLock> forking(fork_lock());
  forked.pid = spawn_child(plan);
  if (forked.pid < 0) {
    forked.fork_error = errno;
    return forked;
  }
  report.write.reset();
  // End of file: exec closed the report, or the child ended before it.
  ExecReport failed;
  size_t got = 0;
  while (got < sizeof failed) {
    const ssize_t n =
        read(report.read.get(), reinterpret_cast<char*>(&failed) + got, sizeof failed - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof failed) forked.failed = failed;
  return forked;
}

// How the wait for a box's program to start ended.
enum class Start { kStarted, kEnded, kCancelled, kTooSlow };

// Reads the run's pipes until dbtable-grade-run says its program started
// (that line is taken off the status), the box ends, it is cancelled or
// it takes longer than kStartLimit.
Start await_start(Watch& watch) {
  watch.deadline = Clock::now() + kStartLimit;
  Capture& status = watch.streams.text[kStatus];
  for (;;) {
    const int status_fd = watch.streams.fds[kStatus].fd;
    const bool ended = has_ended(watch.pid);
    if (ended && status_fd >= 0) read_available(status_fd, status);
    if (status.text.rfind(kStartedLine, 0) == 0) {
      status.text.erase(0, kStartedLine.size());
      return Start::kStarted;
    }
    if (ended) return Start::kEnded;
    if (watch.cancel != nullptr && watch.cancel->load()) return Start::kCancelled;
    if (Clock::now() >= watch.deadline) return Start::kTooSlow;
    if (poll(watch.streams.fds.data(), watch.streams.fds.size(), next_wait_ms(watch)) < 0 &&
        errno != EINTR) {
      return Start::kTooSlow;
    }
    watch.streams.read_ready();
  }
}

// The child of a box, from its fork until it is reaped: whatever way the
// run leaves, by a return or an exception, the child and what is left of
// its box are killed and reaped, unless that was done already.
class OwnedChild {
 public:
  OwnedChild() = default;
  OwnedChild(const OwnedChild&) = delete;
  OwnedChild& operator=(const OwnedChild&) = delete;
  OwnedChild(OwnedChild&&) = delete;
  OwnedChild& operator=(OwnedChild&&) = delete;
  ~OwnedChild() { static_cast<void>(kill_and_reap()); }

  // Takes `pid`, whose box is `group` (nullptr: none), over.
  void adopt(pid_t pid, const RunGroup* group) {
    static_cast<void>(kill_and_reap());
    pid_ = pid;
    group_ = group;
  }

  // Kills what is left of the box, whose process has ended or must end,
  // and reaps it: its group and all, before the reap (see has_ended).
  // Returns the wait status; 0 when there was no child.
  int kill_and_reap() noexcept {
    if (pid_ <= 0) return 0;
    const pid_t pid = std::exchange(pid_, -1);
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    if (group_ != nullptr) group_->kill_all();
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return wait_status;
  }

 private:
  pid_t pid_ = -1;
  const RunGroup* group_ = nullptr;
};

// In a sandbox the same network filter as without one, for bubblewrap to
// load over the box once its namespaces are made: on a descriptor of its own
// above every one the request passes. Without a sandbox, none: the child
// loads the filter itself.
struct SandboxFilter {
  std::vector<PassedFd> extra;  // the filter's program, for bubblewrap to read
  int inside = -1;              // its number in the box; -1 without a sandbox
};

SandboxFilter sandbox_filter(bool sandboxed, const Request& request) {
  SandboxFilter f;
  if (!sandboxed) return f;
  f.inside = kResultFd + 1;
  for (const PassedFd& p : request.passed) f.inside = std::max(f.inside, p.inside + 1);
  f.extra.push_back({f.inside, filter_program_fd()});
  return f;
}

// What every start of a box runs: the command, environment and working
// directory of the child, its uid (-1: none) and its group's processes.
struct StartPlan {
  const std::vector<std::string>& argv;
  const std::vector<std::string>& env;
  const std::string& workdir;
  long child_uid;
  int box_processes;
  // Descriptors passed besides the request's (the sandbox's network
  // filter), and the filter the child loads itself (without a sandbox).
  const std::vector<PassedFd>& extra;
  const sock_fprog* filter;
  bool own_netns;  // without a sandbox, a network namespace of its own
};

// A box being started, then run: its group, its pipes, its pidfd and this
// program's watch over it.
struct Box {
  std::unique_ptr<RunGroup> group;
  Channels channels;
  Fd pidfd;
  Watch watch;
  OwnedChild child;  // last, so that it goes first, while the group is there
};

// Starts `box` once. Returns true when its program runs (or the run was
// cancelled meanwhile, and is being stopped); false with why not in
// `failure` when it ended before, having been reaped.
bool start_once(const Cgroups& cgroups, const Request& request, const StartPlan& start, Box& box,
                StartFailure& failure) {
  box.group = cgroups.make(request.limits.memory_bytes, static_cast<uint64_t>(start.box_processes));
  box.channels = open_channels(request);
  ChildPlan plan = make_plan(start.argv, start.env, start.workdir, box.channels, request,
                             box.group.get(), start.child_uid, start.extra);
  plan.filter = start.filter;
  plan.own_netns = start.own_netns;
  const Forked forked = fork_child(plan);
  if (forked.pid < 0) {
    failure = {std::string("cannot fork: ") + std::strerror(forked.fork_error),
               passing(forked.fork_error)};
    return false;
  }
  box.child.adopt(forked.pid, box.group.get());
  box.channels.close_child_ends();
  if (forked.failed.step == ExecReport::kPlace) {
    box.child.kill_and_reap();
    failure = {"cannot give the box its descriptor " + std::to_string(forked.failed.inside) + ": " +
                   std::strerror(forked.failed.error),
               false};
    return false;
  }
  if (forked.failed.step != 0) {
    box.child.kill_and_reap();
    failure = {"cannot start " + start.argv[0] + ": " + std::strerror(forked.failed.error),
               passing(forked.failed.error)};
    return false;
  }
  box.pidfd = Fd(open_pidfd(forked.pid));
  Watch& watch = box.watch;
  watch = Watch{};
  watch.pid = forked.pid;
  watch.have_pidfd = box.pidfd.valid();
  watch.streams = streams_of(box.channels, box.pidfd.get(), request.limits);
  watch.group = box.group.get();
  watch.cancel = request.cancel;
  const Start started = await_start(watch);
  if (started == Start::kStarted) return true;
  if (started == Start::kCancelled) {
    stop(watch, Outcome::End::kCancelled);
    return true;
  }
  const int wait_status = box.child.kill_and_reap();
  drain(watch.streams);
  if (started == Start::kTooSlow) {
    failure.why =
        "the box did not start its program within " + std::to_string(kStartLimit.count()) + " s";
  } else {
    failure = start_failure(watch.streams.text[kStatus].text, wait_status, start.argv[0],
                            request.command.front(), watch.streams.text[kErr].text);
  }
  return false;
}

// The uid a box runs under: the caller's, or the one leased for it; -1
// when boxes keep this process's uid (`own_uids` false).
long box_uid_of(const Request& request, bool own_uids, const UidLease& lease) {
  if (!own_uids) return -1;
  if (request.uid) return static_cast<long>(*request.uid);
  if (lease.uid() == static_cast<uid_t>(-1)) throw std::runtime_error("no uid is left for the box");
  return static_cast<long>(lease.uid());
}

// The supervisor's RLIMIT_NPROC for a program of `processes` (0: none).
// It counts the processes of a uid in its user namespace: in a sandbox the
// box's own, the supervisor among them; outside one, under a uid of the
// box's own, the program's alone (the supervisor stays root).
int nproc_of(bool sandboxed, long box_uid, int processes) {
  if (sandboxed) return processes + 1;
  return box_uid >= 0 ? processes : 0;
}

// Without a sandbox, either a network namespace of the box's own or no
// Unix socket at all keeps it from another box's abstract sockets: whether
// a box of this process gets the namespace, and the filter it loads.
bool needs_own_netns(bool sandboxed) {
  return !sandboxed && unix_sockets_without_sandbox() == UnixSockets::kOwnNetworkNamespace;
}

const sock_fprog& unsandboxed_filter(bool own_netns) {
  return own_netns ? no_network_filter() : no_socket_filter();
}

// Says on standard error how many links a box left that were not followed:
// the count alone, as their names are the box's own choice of bytes.
void say_unfollowed(const std::vector<std::string>& unfollowed) {
  if (unfollowed.empty()) return;
  const std::string line = "dbtable-grade: a box left " + std::to_string(unfollowed.size()) +
                           " links in its files; none was followed\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

// Arrives at a request's start gate once: as started when told, and as
// failed when the run ends before (an exception, a box that never started).
class GateArrival {
 public:
  explicit GateArrival(StartGate* gate) : gate_(gate) {}
  GateArrival(const GateArrival&) = delete;
  GateArrival& operator=(const GateArrival&) = delete;
  GateArrival(GateArrival&&) = delete;
  GateArrival& operator=(GateArrival&&) = delete;
  ~GateArrival() {
    if (gate_ != nullptr) gate_->arrive_and_wait(false);
  }
  // Whether every box of the gate started; true without a gate.
  bool started() {
    return gate_ == nullptr || std::exchange(gate_, nullptr)->arrive_and_wait(true);
  }

 private:
  StartGate* gate_;
};

}  // namespace

bool StartGate::arrive_and_wait(bool started) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++count_;
  if (!started) all_started_ = false;
  arrived_.notify_all();
  arrived_.wait(lock, [this] { return count_ >= parties_; });
  return all_started_;
}

Runner::Runner(Sandbox sandbox, std::string supervisor, Cgroups cgroups,
               std::shared_ptr<UidPool> uids)
    : sandbox_(std::move(sandbox)),
      supervisor_(std::move(supervisor)),
      cgroups_(std::move(cgroups)),
      uids_(std::move(uids)) {}

UidLeases Runner::lease_uids(unsigned n) const {
  UidLeases leases(uids_.get(), n);
  if (uids_ != nullptr && leases.uids().size() != n) {
    throw std::runtime_error("the uid pool holds fewer than " + std::to_string(n) +
                             " uids, the boxes that must run at once");
  }
  return leases;
}

Outcome Runner::run(Request request) const noexcept {
  try {
    return run_or_throw(request);
  } catch (const std::exception& e) {
    Outcome outcome;
    outcome.end = Outcome::End::kError;
    outcome.error = e.what();
    return outcome;
  } catch (...) {
    Outcome outcome;
    outcome.end = Outcome::End::kError;
    outcome.error = "unknown failure";
    return outcome;
  }
}

Outcome Runner::run_or_throw(Request& request) const {
  // Declared in this order so that, when the run ends before its start,
  // the passed descriptors are closed before the wait at the gate.
  GateArrival arrival(request.gate);
  PassedDescriptors passed(request.passed);
  check_passed(request.passed);
  if (request.command.empty()) throw std::runtime_error("a run without a program");
  const bool sandboxed = sandbox_.active();
  const int overhead = sandboxed ? kBoxProcessesSandboxed : kBoxProcessesUnsandboxed;
  const int box_processes = std::max(1, request.limits.processes) + overhead;  // the group's
  // A uid of the box's own, the caller's or leased here, and its files
  // given to it.
  const UidLease lease(uids_ != nullptr && !request.uid ? uids_.get() : nullptr);
  const long box_uid = box_uid_of(request, uids_ != nullptr, lease);
  Ownership ownership(request.box_owned, box_uid);

  const int nproc = nproc_of(sandboxed, box_uid, std::max(1, request.limits.processes));
  // Inside a sandbox the box is unprivileged before bubblewrap starts;
  // outside one the supervisor itself drops to the box's uid for the
  // program, and stays out of its reach.
  const long child_uid = sandboxed ? box_uid : -1;
  SandboxFilter filter = sandbox_filter(sandboxed, request);
  const std::vector<std::string> argv =
      child_command(sandbox_, supervisor_, request, nproc, sandboxed ? -1 : box_uid, filter.inside);
  std::vector<PassedFd>& extra = filter.extra;
  // Without a sandbox, the box's own temporary directory and the filter
  // that leaves it no network stand in for the sandbox's private /tmp and
  // its network namespace.
  std::optional<BoxTmp> own_tmp;
  if (!sandboxed) own_tmp.emplace(box_uid);
  const std::string workdir = sandboxed ? "/" : request.scratch;
  const std::vector<std::string> env = child_environment(
      request, sandboxed ? "/tmp" : own_tmp->path(), sandboxed ? "/tmp" : workdir);

  // The box is started until its program runs: a start that fails for a
  // passing reason is tried again with new pipes and a new group, the
  // passed descriptors still open here.
  const bool own_netns = needs_own_netns(sandboxed);
  Outcome outcome;
  Box box;
  const StartPlan start{argv,
                        env,
                        workdir,
                        child_uid,
                        box_processes,
                        extra,
                        sandboxed ? nullptr : &unsandboxed_filter(own_netns),
                        own_netns};
  for (int attempt = 1;; ++attempt) {
    StartFailure failure;
    if (start_once(cgroups_, request, start, box, failure)) break;
    if (!failure.passing || attempt == kStartTries) {
      outcome.end = Outcome::End::kError;
      outcome.error = failure.why;
      return outcome;
    }
    outcome.start_retries.push_back(failure.why);
    std::this_thread::sleep_for(kFirstRetryPause * (1 << (attempt - 1)));
  }
  Watch& watch = box.watch;
  passed.close_all();
  for (PassedFd& p : extra) p.fd.reset();
  // The clock starts when every box of the gate has its program running; a
  // box whose partner could not start is stopped, as the pair's run is the
  // grader's failure.
  if (!arrival.started()) stop(watch, Outcome::End::kCancelled);
  watch.deadline = Clock::now() + std::chrono::seconds(request.limits.timeout_seconds);
  if (box.group != nullptr && request.limits.cpu_seconds > 0) {
    watch.cpu_limit_ns = kNsPerSecond * request.limits.cpu_seconds;
  }
  follow(watch);
  // Its process is not reaped yet, so the group's number is still its own
  // (see has_ended): whatever is left of the run is killed before the reap.
  const int wait_status = box.child.kill_and_reap();
  drain(watch.streams);

  std::vector<std::string> retries = std::move(outcome.start_retries);
  outcome = std::move(watch.outcome);
  outcome.start_retries = std::move(retries);
  Streams& streams = watch.streams;
  if (!outcome.passed) outcome.passed = parse_result(streams.text[kResult].text);
  outcome.reported = streams.text[kResult].text;
  if (!watch.stopping) {
    take_end(streams.text[kStatus].text, wait_status, argv[0], streams.text[kErr].text, outcome);
  }
  outcome.out = std::move(streams.text[kOut].text);
  outcome.out_cut = streams.text[kOut].cut;
  outcome.err = std::move(streams.text[kErr].text);
  outcome.err_cut = streams.text[kErr].cut;
  outcome.unfollowed = ownership.give_back();
  say_unfollowed(outcome.unfollowed);
  return outcome;
}

}  // namespace dbgrade
