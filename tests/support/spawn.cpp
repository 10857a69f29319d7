#include "support/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;  // NOLINT(readability-redundant-declaration): the environment added to

namespace dbtest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = size_t{64} << 10U;
// How long the pipes are read once the group was killed: only a process that
// left the group could keep them open longer.
constexpr std::chrono::seconds kAfterKill{5};
// Without a pidfd, how often the end of the program is looked for.
constexpr int kSliceMs = 10;
// With one, which ends a wait as the program ends, the longest wait.
constexpr int kPidfdSliceMs = 1000;
constexpr int kExecFailed = 127;
constexpr mode_t kFileMode = 0644;

// argv or envp for execve: pointers into `strings`, which must outlive it.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// This process's environment with `added` in it, each replacing a variable of
// the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(added.begin(), added.end(), [&name](const std::string& a) {
      return a.compare(0, name.size(), name) == 0;
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::runtime_error failure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// What the child does between fork and exec, all made before fork: after
// it only async-signal-safe calls are allowed.
struct ChildPlan {
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* cwd = nullptr;
  const char* out_path = nullptr;  // nullptr: out_fd
  const char* err_path = nullptr;  // nullptr: err_fd
  bool same_file = false;
  int file_flags = 0;
  int in_fd = -1;  // -1: /dev/null
  int out_fd = -1;
  int err_fd = -1;
  long uid = -1;
  int report = -1;  // exec's errno is written here when it fails
  // {source, number in the child}: 0, 1 and 2 first, then the passed ones.
  std::vector<std::pair<int, int>> moves;
};

[[noreturn]] void fail_child(int report) {
  const int error = errno;
  [[maybe_unused]] const ssize_t n = write(report, &error, sizeof error);
  _exit(kExecFailed);
}

// The child's standard streams' sources: opened files where asked.
void open_streams(ChildPlan& plan) {
  const int in = plan.in_fd >= 0 ? plan.in_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out =
      plan.out_path == nullptr ? plan.out_fd : open(plan.out_path, plan.file_flags, kFileMode);
  int err = plan.err_fd;
  if (plan.err_path != nullptr) {
    err = plan.same_file ? out : open(plan.err_path, plan.file_flags, kFileMode);
  }
  if (in < 0 || out < 0 || err < 0) fail_child(plan.report);
  plan.moves[0].first = in;
  plan.moves[1].first = out;
  plan.moves[2].first = err;
}

[[noreturn]] void exec_child(ChildPlan& plan) {
  setpgid(0, 0);
  open_streams(plan);
  // Every source is moved above every number the child is given first, so
  // that no dup2 overwrites a source still to be given.
  int high = 3;
  for (const auto& move : plan.moves) high = std::max(high, move.second + 1);
  for (auto& move : plan.moves) {
    move.first = fcntl(move.first, F_DUPFD_CLOEXEC, high);
    if (move.first < 0) fail_child(plan.report);
  }
  for (const auto& [from, to] : plan.moves) {
    if (dup2(from, to) < 0) fail_child(plan.report);
  }
  if (plan.cwd != nullptr && chdir(plan.cwd) != 0) fail_child(plan.report);
  if (plan.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(plan.uid)) != 0 ||
                        setuid(static_cast<uid_t>(plan.uid)) != 0)) {
    fail_child(plan.report);
  }
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  fail_child(plan.report);
}

std::array<int, 2> cloexec_pipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) throw failure("pipe", errno);
  return ends;
}

// Reads what is there now into `into`; closes `fd` at its end or an error.
void read_into(int& fd, std::string& into) {
  std::array<char, kChunk> buf{};
  const ssize_t n = read(fd, buf.data(), buf.size());
  if (n > 0) {
    into.append(buf.data(), static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close_fd(fd);
  }
}

// Writes what the socket takes now of `text`, from `at`; closes it when all
// is written or the program stopped reading.
void write_from(int& fd, const std::string& text, size_t& at) {
  if (at < text.size()) {
    const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) at += static_cast<size_t>(n);
    if (n < 0 && errno != EINTR && errno != EAGAIN) at = text.size();
  }
  if (at >= text.size()) close_fd(fd);
}

void decode(Result& result) {
  if (WIFEXITED(result.wait_status)) result.exit_code = WEXITSTATUS(result.wait_status);
  if (WIFSIGNALED(result.wait_status)) result.signal = WTERMSIG(result.wait_status);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

Process::Process(const Command& command) {
  if (command.argv.empty()) throw std::runtime_error("a command without a program");
  const std::vector<std::string> env = environment_with(command.env);
  ChildPlan plan;
  plan.argv = pointers(command.argv);
  plan.envp = pointers(env);
  plan.cwd = command.cwd.empty() ? nullptr : command.cwd.c_str();
  plan.file_flags = O_WRONLY | O_CREAT | O_CLOEXEC | (command.append ? O_APPEND : O_TRUNC);
  plan.uid = command.uid;
  plan.moves = {{-1, 0}, {-1, 1}, {-1, 2}};
  for (const auto& [here, there] : command.pass) plan.moves.emplace_back(here, there);
  // A standard stream the caller passes is neither captured nor written to
  // a file.
  std::array<int, 3> passed{-1, -1, -1};
  for (const auto& [here, there] : command.pass) {
    if (there >= 0 && there < 3) passed.at(static_cast<size_t>(there)) = here;
  }
  std::array<int, 2> in{-1, -1};
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  if (passed[0] >= 0) {
    plan.in_fd = passed[0];
  } else if (command.input) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in.data()) != 0) {
      throw failure("socketpair", errno);
    }
    plan.in_fd = in[1];
    input_text_ = *command.input;
  }
  if (passed[1] >= 0) {
    plan.out_fd = passed[1];
  } else if (command.out_file.empty()) {
    out = cloexec_pipe();
    plan.out_fd = out[1];
  } else {
    plan.out_path = command.out_file.c_str();
  }
  if (passed[2] >= 0) {
    plan.err_fd = passed[2];
  } else if (command.err_file.empty()) {
    err = cloexec_pipe();
    plan.err_fd = err[1];
  } else {
    plan.err_path = command.err_file.c_str();
    plan.same_file = command.err_file == command.out_file;
  }
  std::array<int, 2> report = cloexec_pipe();
  plan.report = report[1];
  deadline_ = Clock::now() + command.timeout;
  pid_ = fork();
  if (pid_ == 0) exec_child(plan);
  const int fork_error = errno;
  for (int* end : {&in[1], &out[1], &err[1], &report[1]}) close_fd(*end);
  input_ = in[0];
  out_ = out[0];
  err_ = err[0];
  if (pid_ < 0) {
    close_fd(report[0]);
    throw failure("fork", fork_error);
  }
  setpgid(pid_, pid_);  // as the child does: a group of its own before anything is killed
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close_fd(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    // No destructor runs for an object whose constructor throws.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    for (int* fd : {&input_, &out_, &err_}) close_fd(*fd);
    throw failure("cannot start " + command.argv[0], error);
  }
  pidfd_ = open_pidfd(pid_);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      input_(std::exchange(other.input_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      input_text_(std::move(other.input_text_)),
      deadline_(other.deadline_) {}

Process::~Process() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int* fd : {&pidfd_, &input_, &out_, &err_}) close_fd(*fd);
}

bool Process::running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

Result Process::wait() {
  Result result;
  if (pid_ <= 0) throw std::logic_error("a process waited for twice");
  bool reaped = false;
  bool killed = false;
  size_t written = 0;
  for (;;) {
    if (!reaped) {
      const pid_t got = waitpid(pid_, &result.wait_status, WNOHANG);
      reaped = got == pid_ || (got < 0 && errno == ECHILD);  // ECHILD: reaped by someone else
    }
    if (reaped) close_fd(input_);
    if (reaped && out_ < 0 && err_ < 0) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      if (killed) break;  // what keeps the pipes open left the group
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      killed = true;
      result.timed_out = !reaped;
      deadline_ = now + kAfterKill;
    }
    std::array<pollfd, 4> fds = {{{input_, POLLOUT, 0},
                                  {out_, POLLIN, 0},
                                  {err_, POLLIN, 0},
                                  {reaped ? -1 : pidfd_, POLLIN, 0}}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1;
    const int slice = pidfd_ >= 0 ? kPidfdSliceMs : kSliceMs;
    if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, slice))) <= 0) {
      continue;
    }
    if (fds[0].revents != 0) write_from(input_, input_text_, written);
    if (fds[1].revents != 0) read_into(out_, result.out);
    if (fds[2].revents != 0) read_into(err_, result.err);
  }
  for (int* fd : {&pidfd_, &input_, &out_, &err_}) close_fd(*fd);
  while (!reaped) reaped = waitpid(pid_, &result.wait_status, 0) == pid_ || errno != EINTR;
  pid_ = -1;
  decode(result);
  return result;
}

Result run(const Command& command) {
  return Process(command).wait();
}

}  // namespace dbtest
