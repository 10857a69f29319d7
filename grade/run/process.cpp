#include "run/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace dbgrade {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStatusFd = 3;  // where dbtable-grade-run reports the wait status
constexpr const char* kSupervisorInside = "/grade/libexec/dbtable-grade-run";
// How long a process told to stop has before it is killed outright.
constexpr std::chrono::milliseconds kGrace{2000};
// How long the pipes are drained after the process ended; only a process
// that escaped its run could keep them open longer.
constexpr std::chrono::milliseconds kDrain{500};
// Without a pidfd, how often the end of the process is looked for.
constexpr int kPollSliceMs = 20;
// With a pidfd, which ends the wait when the process ends, the longest wait.
constexpr int kPidfdSliceMs = 1000;
constexpr size_t kChunk = size_t{64} * 1024;
constexpr int kHighFd = 64;  // above every descriptor the child sets up
// Where closing descriptors one by one stops, at least.
constexpr long kMinOpenMax = 256;
// The descriptors the child is given: 0 to kResultFd (standard input, output
// and error, the status and the result channel).
constexpr size_t kChildFds = kResultFd + 1;
// The CPU-time limit of a run, a backstop behind its wall-clock timeout:
// twice the timeout and a margin.
constexpr uint64_t kCpuPerWallSecond = 2;
constexpr uint64_t kCpuMarginSeconds = 5;
// The child's exit status when it cannot be set up or exec fails, as a
// shell's for a command it cannot run.
constexpr int kCannotStart = 127;
// What the child writes on the status descriptor when exec fails.
constexpr std::string_view kExecFailed = "exec-failed\n";
// Text kept of the status line and of the verdict: either fits many times.
constexpr size_t kLineLimit = 64;

// A descriptor that is closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  return {Fd(fds[0]), Fd(fds[1])};
}

// Text read from a pipe, kept up to a limit.
struct Capture {
  std::string text;
  size_t limit = 0;
  bool cut = false;
  bool frozen = false;  // nothing more is kept

  void add(const char* data, size_t n) {
    if (frozen) return;
    const size_t room = limit - std::min(limit, text.size());
    text.append(data, std::min(room, n));
    if (n > room) cut = true;
  }
};

// Reads what is there now; returns false at end of file or on an error.
bool read_some(int fd, Capture& into) {
  std::array<char, kChunk> buf{};
  const ssize_t n = read(fd, buf.data(), buf.size());
  if (n > 0) {
    into.add(buf.data(), static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Reads until the pipe is empty for now, without waiting.
void read_available(int fd, Capture& into) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::array<char, kChunk> buf{};
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
    into.add(buf.data(), static_cast<size_t>(n));
  }
  fcntl(fd, F_SETFL, flags);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void close_from(int first, int max_fd) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < max_fd; ++fd) close(fd);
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

// "exit N" or "signal N", as dbtable-grade-run reports it.
bool parse_status(const std::string& text, Outcome::End& end, int& code) {
  const size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  const std::string word = text.substr(0, space);
  try {
    code = std::stoi(text.substr(space + 1));
  } catch (const std::exception&) {
    return false;
  }
  if (word == "exit") {
    end = Outcome::End::kExited;
  } else if (word == "signal") {
    end = Outcome::End::kSignaled;
  } else {
    return false;
  }
  return true;
}

// The command the child runs: dbtable-grade-run with the limits and the
// request's program, wrapped in the sandbox when there is one.
std::vector<std::string> child_command(const Sandbox& sandbox, const std::string& supervisor,
                                       const Request& request) {
  const Limits& limits = request.limits;
  std::vector<Mount> mounts = request.mounts;
  mounts.push_back({supervisor, kSupervisorInside, false});
  const uint64_t cpu_seconds =
      kCpuPerWallSecond * static_cast<uint64_t>(limits.timeout_seconds) + kCpuMarginSeconds;
  std::vector<std::string> command = {
      sandbox.active() ? kSupervisorInside : supervisor, std::to_string(kStatusFd),
      std::to_string(limits.memory_bytes), std::to_string(limits.file_bytes),
      std::to_string(cpu_seconds)};
  command.insert(command.end(), request.command.begin(), request.command.end());
  return sandbox.wrap(command, mounts, limits.tmp_bytes);
}

// The child's whole environment, with `tmp` as its home and temporary
// directory.
std::vector<std::string> child_environment(const Request& request, const std::string& tmp) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + tmp,
                                  "TMPDIR=" + tmp, "LC_ALL=C"};
  env.insert(env.end(), request.environment.begin(), request.environment.end());
  if (request.result_channel) {
    env.push_back(std::string(kResultFdVariable) + "=" + std::to_string(kResultFd));
  }
  return env;
}

// The descriptors of one run: /dev/null for its standard input and a pipe
// for each stream this program reads.
struct Channels {
  Fd null_input;
  Pipe out;
  Pipe err;
  Pipe status;
  Pipe result;  // only with a result channel

  // What the child is given as 0, 1, 2, kStatusFd and kResultFd; -1: none.
  [[nodiscard]] std::array<int, kChildFds> child_ends() const {
    return {null_input.get(), out.write.get(), err.write.get(), status.write.get(),
            result.write.get()};
  }

  // Once the child has them, this program keeps only the reading ends.
  void close_child_ends() {
    out.write.reset();
    err.write.reset();
    status.write.reset();
    result.write.reset();
  }
};

Channels open_channels(bool result_channel) {
  Channels channels;
  channels.null_input = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  channels.out = make_pipe();
  channels.err = make_pipe();
  channels.status = make_pipe();
  if (result_channel) channels.result = make_pipe();
  return channels;
}

// Everything the child uses between fork and exec, made before fork: after
// it, in a process with other threads, only async-signal-safe calls are
// allowed.
struct ChildPlan {
  std::vector<char*> argv;  // into strings that outlive the plan
  std::vector<char*> envp;
  const char* workdir = nullptr;
  std::array<int, kChildFds> fds{};  // become descriptors 0 to kResultFd
  int first_closed = 0;              // this descriptor and all above are closed
  int max_fd = 0;                    // where closing them one by one stops
  pid_t parent = 0;                  // this program
  std::vector<PassedFd> passed;      // Request::passed numbered from kChildFds up
};

// Closes the descriptors a request passes, which Runner::run owns.
void close_passed(const Request& request) {
  for (const PassedFd& p : request.passed) close(p.fd);
}

// The child's side of fork: its own session, signals and descriptors, then
// dbtable-grade-run (in the sandbox when there is one).
[[noreturn]] void exec_child(const ChildPlan& plan) {
  // A session and process group of its own, and SIGTERM when this
  // program ends, so that a run never outlives the grading.
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // This program blocks the signals that stop it; the run must not.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // This program ended before the death signal was asked for.
  if (getppid() != plan.parent) _exit(kCannotStart);
  // Each descriptor is first moved above all of them, so that putting one
  // in its place cannot close another that is still to be moved.
  std::array<int, kChildFds> high{};
  for (size_t i = 0; i < plan.fds.size(); ++i) {
    high[i] = plan.fds[i] >= 0 ? fcntl(plan.fds[i], F_DUPFD, kHighFd) : -1;
  }
  // Passed descriptors are moved up the same way; what they would have
  // taken of kChildFds is rearranged below.
  std::array<int, kHighFd> passed_high{};
  passed_high.fill(-1);
  for (const PassedFd& p : plan.passed) passed_high[p.inside] = fcntl(p.fd, F_DUPFD, kHighFd);
  for (size_t i = 0; i < high.size(); ++i) {
    if (high[i] >= 0) dup2(high[i], static_cast<int>(i));
  }
  for (int i = 0; i < kHighFd; ++i) {
    if (passed_high[i] >= 0) dup2(passed_high[i], i);
  }
  // Between the child's fixed descriptors and the passed ones, nothing of
  // this program's stays open.
  int top = plan.first_closed;
  for (const PassedFd& p : plan.passed) top = std::max(top, p.inside + 1);
  for (int fd = plan.first_closed; fd < top; ++fd) {
    if (passed_high[fd] < 0) close(fd);
  }
  close_from(top, plan.max_fd);
  if (chdir(plan.workdir) != 0) _exit(kCannotStart);
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  [[maybe_unused]] const ssize_t written = write(kStatusFd, kExecFailed.data(), kExecFailed.size());
  _exit(kCannotStart);
}

// What poll watches: the run's pipes, then the pidfd that tells its end.
enum Slot : size_t { kOut, kErr, kStatus, kResult, kPid, kSlots };
constexpr size_t kPipes = kPid;  // the slots before kPid are pipes

// The run's pipes as this program polls them, and the text read from each.
struct Streams {
  std::array<pollfd, kSlots> fds{};
  std::array<Capture, kPipes> text{};

  // Reads from each pipe that poll found ready; one at its end (or with an
  // error) is no longer polled.
  void read_ready() {
    for (size_t slot = kOut; slot < kPipes; ++slot) {
      pollfd& p = fds[slot];
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (!read_some(p.fd, text[slot])) p.fd = -1;
    }
  }

  [[nodiscard]] bool any_pipe_open() const {
    return std::any_of(fds.begin(), fds.begin() + kPipes,
                       [](const pollfd& p) { return p.fd >= 0; });
  }
};

Streams streams_of(const Channels& channels, int pidfd, const Limits& limits) {
  Streams streams;
  streams.fds[kOut] = {channels.out.read.get(), POLLIN, 0};
  streams.fds[kErr] = {channels.err.read.get(), POLLIN, 0};
  streams.fds[kStatus] = {channels.status.read.get(), POLLIN, 0};
  streams.fds[kResult] = {channels.result.read.get(), POLLIN, 0};
  streams.fds[kPid] = {pidfd, POLLIN, 0};
  streams.text[kOut].limit = limits.output_bytes;
  streams.text[kErr].limit = limits.error_bytes;
  streams.text[kStatus].limit = kLineLimit;
  streams.text[kResult].limit = kLineLimit;
  return streams;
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
  // A run that can be cancelled is looked at often enough to notice it soon.
  const bool long_slice = watch.have_pidfd && watch.cancel == nullptr;
  return static_cast<int>(
      std::clamp<long long>(wait_ms, 0, long_slice ? kPidfdSliceMs : kPollSliceMs));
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

// Stops the run at the output limit or the timeout, and kills it, group and
// all, when it has not stopped within its grace.
void enforce_limits(Watch& watch) {
  if (!watch.stopping && watch.streams.text[kOut].cut && !watch.outcome.passed) {
    stop(watch, Outcome::End::kOutputLimit);
  }
  if (!watch.stopping && Clock::now() >= watch.deadline) stop(watch, Outcome::End::kTimedOut);
  if (!watch.stopping && watch.cancel != nullptr && watch.cancel->load()) {
    // A run that ended on its own had its status written before whatever
    // made its peer cancel it: such a run is let end, not stopped.
    Capture& status = watch.streams.text[kStatus];
    if (watch.streams.fds[kStatus].fd >= 0) read_available(watch.streams.fds[kStatus].fd, status);
    if (status.text.find('\n') == std::string::npos) stop(watch, Outcome::End::kCancelled);
  }
  if (watch.stopping && Clock::now() >= watch.kill_at) {
    kill(-watch.pid, SIGKILL);
    kill(watch.pid, SIGKILL);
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

// What is still in the pipes after the end belongs to the run: read until
// every pipe is at its end, for kDrain at most.
void drain(Streams& streams) {
  const Clock::time_point drain_until = Clock::now() + kDrain;
  for (;;) {
    const bool open = streams.any_pipe_open();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(drain_until - Clock::now()).count();
    if (!open || left <= 0) return;
    if (poll(streams.fds.data(), kPipes, static_cast<int>(left)) <= 0) return;
    streams.read_ready();
  }
}

// How a run that was not stopped ended: as dbtable-grade-run reported it on
// `status_line`, else by `wait_status`.
void take_end(const std::string& status_line, int wait_status, Outcome& outcome) {
  if (parse_status(status_line, outcome.end, outcome.code)) return;
  // The supervisor itself did not report: take the status of the
  // process this program started.
  outcome.end = WIFSIGNALED(wait_status) ? Outcome::End::kSignaled : Outcome::End::kExited;
  outcome.code = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

}  // namespace

Runner::Runner(Sandbox sandbox, std::string supervisor)
    : sandbox_(std::move(sandbox)), supervisor_(std::move(supervisor)) {}

Outcome Runner::run(const Request& request) const {
  // Everything the child needs is made before fork (see ChildPlan).
  const bool sandboxed = sandbox_.active();
  const std::vector<std::string> argv = child_command(sandbox_, supervisor_, request);
  const std::vector<std::string> env =
      child_environment(request, sandboxed ? "/tmp" : request.scratch);
  const std::string workdir = sandboxed ? "/" : request.scratch;
  Channels channels;
  try {
    channels = open_channels(request.result_channel);
  } catch (...) {
    close_passed(request);
    throw;
  }
  ChildPlan plan{pointers(argv),
                 pointers(env),
                 workdir.c_str(),
                 channels.child_ends(),
                 request.result_channel ? kResultFd + 1 : kStatusFd + 1,
                 static_cast<int>(std::max(kMinOpenMax, sysconf(_SC_OPEN_MAX))),
                 getpid(),
                 {}};
  for (const PassedFd& p : request.passed) {
    // A passed standard stream replaces the pipe that would capture it; that
    // pipe's writing end is closed below, so it reads as empty.
    if (p.inside >= 0 && p.inside <= 2) {
      plan.fds[static_cast<size_t>(p.inside)] = p.fd;
    } else if (p.inside > kResultFd && p.inside < kHighFd) {
      plan.passed.push_back(p);
    } else {
      close_passed(request);
      throw std::invalid_argument(
          std::string("a descriptor cannot be passed as ").append(std::to_string(p.inside)));
    }
  }

  const pid_t pid = fork();
  if (pid == 0) exec_child(plan);
  // The child has its copies: this program keeps none, so that the other
  // end of each sees end of file when the child ends.
  close_passed(request);
  if (pid < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  channels.close_child_ends();
  const Fd pidfd(open_pidfd(pid));

  Watch watch;
  watch.pid = pid;
  watch.have_pidfd = pidfd.get() >= 0;
  watch.cancel = request.cancel;
  watch.streams = streams_of(channels, pidfd.get(), request.limits);
  watch.deadline = Clock::now() + std::chrono::seconds(request.limits.timeout_seconds);
  follow(watch);
  // Its process is not reaped yet, so the group's number is still its own
  // (see has_ended): whatever is left of the run is killed before the reap.
  kill(-pid, SIGKILL);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  drain(watch.streams);

  Outcome outcome = std::move(watch.outcome);
  Streams& streams = watch.streams;
  if (!outcome.passed) outcome.passed = parse_result(streams.text[kResult].text);
  outcome.reported = streams.text[kResult].text;
  if (streams.text[kStatus].text.rfind("exec-failed", 0) == 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  if (!watch.stopping) take_end(streams.text[kStatus].text, wait_status, outcome);
  outcome.out = std::move(streams.text[kOut].text);
  outcome.out_cut = streams.text[kOut].cut;
  outcome.err = std::move(streams.text[kErr].text);
  outcome.err_cut = streams.text[kErr].cut;
  return outcome;
}

}  // namespace dbgrade
