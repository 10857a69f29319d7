#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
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
constexpr size_t kChunk = 64 * 1024;
constexpr int kHighFd = 64;  // above every descriptor the child sets up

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

}  // namespace

Runner::Runner(Sandbox sandbox, std::string supervisor)
    : sandbox_(std::move(sandbox)), supervisor_(std::move(supervisor)) {}

Outcome Runner::run(const Request& request) const {
  const Limits& limits = request.limits;
  const bool sandboxed = sandbox_.active();
  const std::string tmp = sandboxed ? "/tmp" : request.scratch;

  // Everything the child needs is made before fork: after it, in a process
  // with other threads, only async-signal-safe calls are allowed.
  std::vector<Mount> mounts = request.mounts;
  mounts.push_back({supervisor_, kSupervisorInside, false});
  const uint64_t cpu_seconds = 2 * static_cast<uint64_t>(limits.timeout_seconds) + 5;
  std::vector<std::string> command = {
      sandboxed ? kSupervisorInside : supervisor_, std::to_string(kStatusFd),
      std::to_string(limits.memory_bytes), std::to_string(limits.file_bytes),
      std::to_string(cpu_seconds)};
  command.insert(command.end(), request.command.begin(), request.command.end());
  const std::vector<std::string> argv = sandbox_.wrap(command, mounts, limits.tmp_bytes);
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + tmp,
                                  "TMPDIR=" + tmp, "LC_ALL=C"};
  env.insert(env.end(), request.environment.begin(), request.environment.end());
  if (request.result_channel) {
    env.push_back(std::string(kResultFdVariable) + "=" + std::to_string(kResultFd));
  }
  const std::vector<char*> argv_ptrs = pointers(argv);
  const std::vector<char*> env_ptrs = pointers(env);
  const std::string workdir = sandboxed ? "/" : request.scratch;
  const long max_fd = std::max(256L, sysconf(_SC_OPEN_MAX));

  Fd null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  Pipe status = make_pipe();
  Pipe result;
  if (request.result_channel) result = make_pipe();
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  if (pid == 0) {
    // A session and process group of its own, and SIGTERM when this
    // program ends, so that a run never outlives the grading.
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // This program blocks the signals that stop it; the run must not.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (getppid() != parent) _exit(127);
    const std::array<int, 5> from = {null_fd.get(), out.write.get(), err.write.get(),
                                     status.write.get(), result.write.get()};
    std::array<int, 5> high{};
    for (size_t i = 0; i < from.size(); ++i) {
      high[i] = from[i] >= 0 ? fcntl(from[i], F_DUPFD, kHighFd) : -1;
    }
    for (size_t i = 0; i < high.size(); ++i) {
      if (high[i] >= 0) dup2(high[i], static_cast<int>(i));
    }
    close_from(request.result_channel ? kResultFd + 1 : kStatusFd + 1, static_cast<int>(max_fd));
    if (chdir(workdir.c_str()) != 0) _exit(127);
    execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    const char failed[] = "exec-failed\n";
    (void)!write(kStatusFd, failed, sizeof failed - 1);
    _exit(127);
  }
  out.write.reset();
  err.write.reset();
  status.write.reset();
  result.write.reset();
  const Fd pidfd(open_pidfd(pid));

  Capture out_text{{}, limits.output_bytes};
  Capture err_text{{}, limits.error_bytes};
  Capture status_text{{}, 64};
  Capture result_text{{}, 64};
  Outcome outcome;

  enum Slot { kOut, kErr, kStatus, kResult, kPid, kSlots };
  std::array<pollfd, kSlots> fds{};
  fds[kOut] = {out.read.get(), POLLIN, 0};
  fds[kErr] = {err.read.get(), POLLIN, 0};
  fds[kStatus] = {status.read.get(), POLLIN, 0};
  fds[kResult] = {result.read.get(), POLLIN, 0};
  fds[kPid] = {pidfd.get(), POLLIN, 0};
  std::array<Capture*, kPid> sinks = {&out_text, &err_text, &status_text, &result_text};

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.timeout_seconds);
  Clock::time_point kill_at = Clock::time_point::max();
  bool stopping = false;
  int wait_status = 0;
  bool ended = false;

  auto stop = [&](Outcome::End why) {
    if (stopping) return;
    stopping = true;
    outcome.end = why;
    kill(pid, SIGTERM);
    kill_at = Clock::now() + kGrace;
  };

  while (!ended) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = stopping ? kill_at : deadline;
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    wait_ms = std::clamp<long long>(wait_ms, 0, pidfd.get() >= 0 ? 1000 : kPollSliceMs);
    if (poll(fds.data(), fds.size(), static_cast<int>(wait_ms)) < 0 && errno != EINTR) break;
    for (int slot = kOut; slot < kPid; ++slot) {
      pollfd& p = fds[static_cast<size_t>(slot)];
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (!read_some(p.fd, *sinks[static_cast<size_t>(slot)])) p.fd = -1;
    }
    // The scenario flushed its output before it reported, so all of it is
    // in the pipe by now; anything later is not part of its report.
    if (!outcome.passed) {
      outcome.passed = parse_result(result_text.text);
      if (outcome.passed && fds[kOut].fd >= 0) read_available(fds[kOut].fd, out_text);
      if (outcome.passed) out_text.frozen = true;
    }
    // Seen without reaping it: while it is not reaped, its process group's
    // number cannot be taken by another process, so killing that group
    // below cannot reach anything else.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      ended = true;
      break;
    }
    if (!stopping && out_text.cut && !outcome.passed) stop(Outcome::End::kOutputLimit);
    if (!stopping && Clock::now() >= deadline) stop(Outcome::End::kTimedOut);
    if (stopping && Clock::now() >= kill_at) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      kill_at = Clock::now() + kGrace;
    }
  }
  kill(-pid, SIGKILL);
  waitpid(pid, &wait_status, 0);

  // What is still in the pipes belongs to the run.
  const Clock::time_point drain_until = Clock::now() + kDrain;
  for (;;) {
    const bool open =
        std::any_of(fds.begin(), fds.begin() + kPid, [](const pollfd& p) { return p.fd >= 0; });
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(drain_until - Clock::now()).count();
    if (!open || left <= 0) break;
    if (poll(fds.data(), kPid, static_cast<int>(left)) <= 0) break;
    for (int slot = kOut; slot < kPid; ++slot) {
      pollfd& p = fds[static_cast<size_t>(slot)];
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (!read_some(p.fd, *sinks[static_cast<size_t>(slot)])) p.fd = -1;
    }
  }
  if (!outcome.passed) outcome.passed = parse_result(result_text.text);

  if (status_text.text.rfind("exec-failed", 0) == 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  if (!stopping) {
    if (!parse_status(status_text.text, outcome.end, outcome.code)) {
      // The supervisor itself did not report: take the status of the
      // process this program started.
      outcome.end = WIFSIGNALED(wait_status) ? Outcome::End::kSignaled : Outcome::End::kExited;
      outcome.code = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
    }
  }
  outcome.out = std::move(out_text.text);
  outcome.out_cut = out_text.cut;
  outcome.err = std::move(err_text.text);
  outcome.err_cut = err_text.cut;
  return outcome;
}

}  // namespace dbgrade
