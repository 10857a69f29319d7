// dbtable-grade-run: runs one program for dbtable-grade and reports exactly
// how it ended, leaving none of its processes behind.
//
//   dbtable-grade-run STATUS_FD MEMORY_BYTES FILE_BYTES CPU_SECONDS PROCESSES
//                     OPEN_FILES UID PROGRAM [ARG]...
//
// PROGRAM runs as a child with the given limits (address space, size of a
// file it writes, CPU time, processes of its uid, open files; 0 leaves one
// unset), no core dump, every signal at its default disposition and none
// blocked; with a UID other than -1, under that uid and the gid of the same
// number, without supplementary groups. This process is not dumpable (so
// neither its descriptors under /proc nor ptrace reach it), it takes a stop
// signal only from its parent or from outside its PID namespace, and it is
// a child subreaper: whatever PROGRAM starts and leaves behind becomes its
// child when orphaned.
//
// On STATUS_FD it writes "started" once PROGRAM has been exec'd. When
// PROGRAM ends, or on a stop signal, every remaining descendant is killed
// and reaped, and only then is one more line written: "exit N" or "signal
// N", PROGRAM's own wait status, or "cpu N" when the CPU-time limit of N
// seconds ended it. Inside bubblewrap's PID namespace (as its process 1)
// this process sees PROGRAM's status where bubblewrap itself would only
// pass on 128 + N for a signal. When PROGRAM cannot be started, the one
// line is instead "setup-failed: WHAT", "exec-failed ERRNO" or "fork-failed
// ERRNO", with the errno of exec or fork as a number.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// argv[kProgramArg] is PROGRAM, after the seven numbers.
constexpr int kProgramArg = 8;
constexpr size_t kNumbers = 6;  // the unsigned numbers before UID
// PROGRAM's exit status when it cannot be run, as a shell's.
constexpr int kCannotRun = 127;
constexpr int kDecimal = 10;
constexpr size_t kPathSize = 64;     // holds every /proc path this program makes
constexpr size_t kReadChunk = 4096;  // bytes of a list of children read at a time
// Of /proc/PID/stat, enough for the fields up to the parent's pid: the
// command name before them is at most 16 bytes.
constexpr size_t kStatSize = 512;
constexpr size_t kLineSize = 32;  // holds "signal N\n", "exit N\n" or "cpu N\n"
// Holds every line of a PROGRAM that could not be started.
constexpr size_t kFailureSize = kLineSize * 2;

// Set by the handler of the stop signals. Those signals, and SIGCHLD, are
// blocked except inside the waits (ppoll, sigsuspend), which unblock them
// atomically: one that comes between a look at g_stop and the wait stays
// pending and ends the wait at once, so none is missed.
volatile sig_atomic_t g_stop = 0;
// This process's signal mask outside the waits, and the mask of the waits.
sigset_t g_blocked;
sigset_t g_waiting;
// Who may stop this process besides the kernel and the processes outside
// its PID namespace, which it sees as pid 0.
pid_t g_parent = 0;

void on_stop(int /*signal*/, siginfo_t* info, void* /*context*/) {
  if (info == nullptr || info->si_pid == 0 || info->si_pid == g_parent) g_stop = 1;
}

// SIGCHLD's handler does nothing: it is there so that the signal ends a
// wait, where its default disposition would discard it.
void on_child(int /*signal*/) {}

// Writes `text` to `fd`, whole; false if it could not.
bool write_all(int fd, const char* text) {
  const size_t n = std::strlen(text);
  return write(fd, text, n) == static_cast<ssize_t>(n);
}

// Writes `text` to `fd`, whole, once more after an interruption.
bool write_line(int fd, const char* text, size_t n) {
  ssize_t written = 0;
  do {
    written = write(fd, text, n);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(n);
}

// In the child before exec: says on the report pipe (whose other end the
// parent reads) what could not be set up, and ends.
[[noreturn]] void setup_failed(int report_fd, const char* what) {
  std::array<char, kFailureSize> line{};
  std::snprintf(line.data(), line.size(), "setup-failed: %s\n", what);
  write_all(report_fd, line.data());
  _exit(kCannotRun);
}

bool parse_number(const char* text, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, kDecimal);
  return errno == 0 && end != text && *end == '\0';
}

// Sets a limit of `value` (soft) and `hard` (0: the same); none for 0.
bool set_limit(int resource, unsigned long long value, unsigned long long hard = 0) {
  if (value == 0) return true;
  const rlimit limit{value, hard != 0 ? hard : value};
  return setrlimit(resource, &limit) == 0;
}

// The numbers of the command line.
struct Args {
  int status_fd = -1;
  unsigned long long memory = 0;
  unsigned long long file_bytes = 0;
  unsigned long long cpu = 0;
  unsigned long long processes = 0;
  unsigned long long open_files = 0;
  long uid = -1;
};

// Reads the numbers before PROGRAM; false if one is not a number.
bool parse_args(char** argv, Args& args) {
  unsigned long long status_fd = 0;
  // argv[1] to argv[kNumbers], in this order; then the uid.
  const std::array<unsigned long long*, kNumbers> values = {
      &status_fd, &args.memory, &args.file_bytes, &args.cpu, &args.processes, &args.open_files};
  for (size_t i = 0; i < values.size(); ++i) {
    if (!parse_number(argv[i + 1], *values[i])) return false;
  }
  args.status_fd = static_cast<int>(status_fd);
  const char* uid_text = argv[kProgramArg - 1];
  char* end = nullptr;
  args.uid = std::strtol(uid_text, &end, kDecimal);
  return end != uid_text && *end == '\0' && args.uid >= -1;
}

// The child's side: signals, limits, identity and PROGRAM. A failure is
// written on `report_fd`, which exec closes.
[[noreturn]] void run_program(const Args& args, char** argv, int report_fd) {
  // Every signal at its default disposition and none blocked, whatever
  // started this process (bubblewrap, dbtable-grade) left.
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &deflt, nullptr);
  }
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) {
      setup_failed(report_fd, "sigaction");
    }
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) setup_failed(report_fd, "sigprocmask");
  if (!set_limit(RLIMIT_AS, args.memory)) setup_failed(report_fd, "RLIMIT_AS");
  if (!set_limit(RLIMIT_FSIZE, args.file_bytes)) setup_failed(report_fd, "RLIMIT_FSIZE");
  // SIGXCPU at the limit, SIGKILL a second later if it is ignored.
  if (!set_limit(RLIMIT_CPU, args.cpu, args.cpu + 1)) setup_failed(report_fd, "RLIMIT_CPU");
  if (!set_limit(RLIMIT_NOFILE, args.open_files)) setup_failed(report_fd, "RLIMIT_NOFILE");
  const rlimit no_core{0, 0};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0) setup_failed(report_fd, "RLIMIT_CORE");
  if (args.uid >= 0) {
    const auto id = static_cast<uid_t>(args.uid);
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0 || setuid(0) == 0) {
      setup_failed(report_fd, "setuid");
    }
    // A program of another uid outlives no supervisor; asked for after
    // the change of uid, which clears it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) setup_failed(report_fd, "PR_SET_PDEATHSIG");
  }
  // Processes of its uid: set last, as the uid it counts is the final one.
  if (!set_limit(RLIMIT_NPROC, args.processes)) setup_failed(report_fd, "RLIMIT_NPROC");
  execv(argv[kProgramArg], &argv[kProgramArg]);
  const int error = errno;
  std::fprintf(stderr, "dbtable-grade-run: cannot run %s: %s\n", argv[kProgramArg],
               std::strerror(error));
  std::array<char, kLineSize> line{};
  std::snprintf(line.data(), line.size(), "exec-failed %d\n", error);
  write_all(report_fd, line.data());
  _exit(kCannotRun);
}

// What the child wrote on the report pipe before it exec'd PROGRAM or
// ended: "" when PROGRAM was exec'd. A stop signal meanwhile kills it.
std::string read_report(int fd, pid_t child, bool& killed) {
  std::string text;
  std::array<char, kFailureSize> buf{};
  for (;;) {
    if (g_stop != 0 && !killed) {
      kill(child, SIGKILL);
      killed = true;
    }
    // The stop signals are taken only while this waits.
    pollfd ready{fd, POLLIN, 0};
    if (ppoll(&ready, 1, nullptr, &g_waiting) < 0) {
      if (errno == EINTR) continue;
      return text;
    }
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) {
      text.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return text;
  }
}

// This process's own setup: not dumpable, the status descriptor closed on
// exec, a subreaper, the stop signals. Returns false, having said why.
bool set_up_self(int status_fd) {
  // Not dumpable from the start: no process of the box, though of the same
  // uid, may read this one's descriptors or trace it.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    std::perror("dbtable-grade-run: PR_SET_DUMPABLE");
    return false;
  }
  if (fcntl(status_fd, F_SETFD, FD_CLOEXEC) != 0) {
    std::perror("dbtable-grade-run: the status descriptor");
    return false;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("dbtable-grade-run: PR_SET_CHILD_SUBREAPER");
    return false;
  }
  g_parent = getppid();
  // Blocked first, so that none comes between the handler and the waits.
  const std::array<int, 4> taken = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};
  sigemptyset(&g_blocked);
  for (const int sig : taken) sigaddset(&g_blocked, sig);
  sigset_t before;
  if (sigprocmask(SIG_BLOCK, &g_blocked, &before) != 0) {
    std::perror("dbtable-grade-run: sigprocmask");
    return false;
  }
  g_waiting = before;
  for (const int sig : taken) sigdelset(&g_waiting, sig);
  struct sigaction stop {};
  stop.sa_sigaction = on_stop;
  stop.sa_flags = SA_SIGINFO;
  sigemptyset(&stop.sa_mask);
  struct sigaction child {};
  child.sa_handler = on_child;
  child.sa_flags = SA_NOCLDSTOP;
  sigemptyset(&child.sa_mask);
  const bool handled = std::all_of(taken.begin(), taken.end(), [&stop, &child](int sig) {
    return sigaction(sig, sig == SIGCHLD ? &child : &stop, nullptr) == 0;
  });
  if (!handled) std::perror("dbtable-grade-run: sigaction");
  return handled;
}

// Waits for PROGRAM's child to end, killing it on a stop signal. Returns
// false when it cannot be waited for.
bool wait_for(pid_t child, bool& killed, int& status, rusage& usage) {
  for (;;) {
    if (g_stop != 0 && !killed) {
      kill(child, SIGKILL);
      killed = true;
    }
    const pid_t pid = wait4(child, &status, WNOHANG, &usage);
    if (pid == child) return true;
    if (pid < 0 && errno != EINTR) return false;
    // Its end (SIGCHLD) or a stop signal ends the wait, even one that came
    // since the look above: both are blocked until now.
    if (pid == 0) sigsuspend(&g_waiting);
  }
}

// Sends SIGKILL to every process whose pid is in the text `fd` reads:
// decimal numbers separated by blanks. Returns how many there were.
int kill_listed(int fd) {
  int found = 0;
  std::array<char, kReadChunk> buf{};
  long pid = 0;
  bool in_number = false;
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[static_cast<size_t>(i)];
      if (c >= '0' && c <= '9') {
        pid = pid * kDecimal + (c - '0');
        in_number = true;
      } else if (in_number) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        ++found;
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) {
    kill(static_cast<pid_t>(pid), SIGKILL);
    ++found;
  }
  return found;
}

// The parent of process `pid`, as its /proc/PID/stat gives it; -1 when that
// cannot be read.
int parent_of(unsigned long long pid) {
  std::array<char, kPathSize> stat_path{};
  std::snprintf(stat_path.data(), stat_path.size(), "/proc/%llu/stat", pid);
  const int stat_fd = open(stat_path.data(), O_RDONLY | O_CLOEXEC);
  if (stat_fd < 0) return -1;
  std::array<char, kStatSize> stat{};
  const ssize_t n = read(stat_fd, stat.data(), stat.size() - 1);
  close(stat_fd);
  if (n <= 0) return -1;
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
  const char* close_paren = std::strrchr(stat.data(), ')');
  if (close_paren == nullptr) return -1;
  char state = 0;
  int ppid = 0;
  if (std::sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

// Sends SIGKILL to every process whose parent is `self`, found by reading
// the parent of every process. Returns how many it found.
int kill_children_of(pid_t self) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  for (dirent* entry; (entry = readdir(proc)) != nullptr;) {
    unsigned long long pid = 0;
    if (!parse_number(entry->d_name, pid) || parent_of(pid) != self) continue;
    kill(static_cast<pid_t>(pid), SIGKILL);
    ++found;
  }
  closedir(proc);
  return found;
}

// Sends SIGKILL to every child of this process. Returns how many it found.
int kill_children() {
  std::array<char, kPathSize> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/task/%d/children",
                static_cast<int>(getpid()));
  const int fd = open(path.data(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const int found = kill_listed(fd);
    close(fd);
    return found;
  }
  // Without /proc/PID/task/TID/children, every process's parent is read.
  return kill_children_of(getpid());
}

// Kills and reaps every descendant: orphans of killed processes come to
// this subreaper in turn, until none is left.
void reap_everything() {
  for (;;) {
    kill_children();
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0 && errno == ECHILD) return;
  }
}

// start_program's result when fork failed, and said so on STATUS_FD.
constexpr pid_t kForkFailed = -2;

// Forks PROGRAM's child and waits until it has exec'd PROGRAM, then says
// "started" on STATUS_FD; when it could not, `failure` is what the child
// said. Returns the child; kForkFailed when fork failed, -1 when this
// process cannot go on.
pid_t start_program(const Args& args, char** argv, bool& killed, std::string& failure) {
  std::array<int, 2> report{};
  if (pipe2(report.data(), O_CLOEXEC) != 0) {
    std::perror("dbtable-grade-run: pipe");
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    std::perror("dbtable-grade-run: fork");
    std::array<char, kLineSize> line{};
    const int length = std::snprintf(line.data(), line.size(), "fork-failed %d\n", error);
    return write_line(args.status_fd, line.data(), static_cast<size_t>(length)) ? kForkFailed : -1;
  }
  if (child == 0) run_program(args, argv, report[1]);
  close(report[1]);
  failure = read_report(report[0], child, killed);
  close(report[0]);
  if (failure.empty() && !write_all(args.status_fd, "started\n")) {
    kill(child, SIGKILL);
    killed = true;
  }
  return child;
}

}  // namespace

int main(int argc, char* argv[]) {
  Args args;
  if (argc <= kProgramArg || !parse_args(argv, args)) {
    std::fputs(
        "usage: dbtable-grade-run STATUS_FD MEMORY_BYTES FILE_BYTES CPU_SECONDS PROCESSES "
        "OPEN_FILES UID PROGRAM...\n(numbers; UID -1 for none)\n",
        stderr);
    return 2;
  }
  if (!set_up_self(args.status_fd)) return 1;

  bool killed = false;
  std::string failure;
  const pid_t child = start_program(args, argv, killed, failure);
  if (child < 0) return child == kForkFailed ? 0 : 1;

  int status = 0;
  rusage usage{};
  if (!wait_for(child, killed, status, usage)) return 1;
  reap_everything();
  if (!failure.empty()) {
    // The child's own line, cut to one line of the size dbtable-grade reads.
    std::string line = failure.substr(0, failure.find('\n')).substr(0, kFailureSize - 1) + "\n";
    return write_line(args.status_fd, line.data(), line.size()) ? 0 : 1;
  }

  // Ended at its CPU-time limit: SIGXCPU, or SIGKILL after it ignored that.
  const unsigned long long used = static_cast<unsigned long long>(usage.ru_utime.tv_sec) +
                                  static_cast<unsigned long long>(usage.ru_stime.tv_sec);
  const bool cpu_limit =
      args.cpu > 0 && WIFSIGNALED(status) &&
      (WTERMSIG(status) == SIGXCPU || (WTERMSIG(status) == SIGKILL && used >= args.cpu));
  std::array<char, kLineSize> line{};
  int length = 0;
  if (cpu_limit) {
    length = std::snprintf(line.data(), line.size(), "cpu %llu\n", args.cpu);
  } else if (WIFSIGNALED(status)) {
    length = std::snprintf(line.data(), line.size(), "signal %d\n", WTERMSIG(status));
  } else {
    length = std::snprintf(line.data(), line.size(), "exit %d\n", WEXITSTATUS(status));
  }
  if (write(args.status_fd, line.data(), static_cast<size_t>(length)) != length) return 1;
  return 0;
}
