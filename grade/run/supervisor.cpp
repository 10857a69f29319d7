// dbtable-grade-run: runs one program for dbtable-grade and reports exactly
// how it ended, leaving none of its processes behind.
//
//   dbtable-grade-run STATUS_FD MEMORY_BYTES FILE_BYTES CPU_SECONDS PROGRAM [ARG]...
//
// PROGRAM runs as a child with the given limits (address space, size of a
// file it writes, CPU time; 0 leaves one unset) and no core dump. This
// process is a child subreaper: whatever PROGRAM starts and leaves behind
// becomes its child when orphaned. When PROGRAM ends, or on SIGTERM, every
// remaining descendant is killed and reaped, and only then is one line
// written to STATUS_FD: "exit N" or "signal N", PROGRAM's own wait status.
// Inside bubblewrap's PID namespace this process sees PROGRAM's status where
// bubblewrap itself would only pass on 128 + N for a signal.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// argv[kProgramArg] is PROGRAM, after the four numbers.
constexpr int kProgramArg = 5;
// PROGRAM's exit status when it cannot be run, as a shell's.
constexpr int kCannotRun = 127;
constexpr int kDecimal = 10;
constexpr size_t kPathSize = 64;     // holds every /proc path this program makes
constexpr size_t kReadChunk = 4096;  // bytes of a list of children read at a time
// Of /proc/PID/stat, enough for the fields up to the parent's pid: the
// command name before them is at most 16 bytes.
constexpr size_t kStatSize = 512;
constexpr size_t kLineSize = 32;  // holds "signal N\n" or "exit N\n"

volatile sig_atomic_t g_stop = 0;

void on_stop(int /*signal*/) {
  g_stop = 1;
}

bool parse_number(const char* text, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, kDecimal);
  return errno == 0 && end != text && *end == '\0';
}

void set_limit(int resource, unsigned long long value) {
  if (value == 0) return;
  const rlimit limit{value, value};
  setrlimit(resource, &limit);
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

}  // namespace

int main(int argc, char* argv[]) {
  if (argc <= kProgramArg) {
    std::fputs(
        "usage: dbtable-grade-run STATUS_FD MEMORY_BYTES FILE_BYTES CPU_SECONDS PROGRAM...\n",
        stderr);
    return 2;
  }
  unsigned long long status_fd = 0;
  unsigned long long memory = 0;
  unsigned long long file_size = 0;
  unsigned long long cpu = 0;
  if (!parse_number(argv[1], status_fd) || !parse_number(argv[2], memory) ||
      !parse_number(argv[3], file_size) || !parse_number(argv[4], cpu)) {
    std::fputs("dbtable-grade-run: the first four arguments are numbers\n", stderr);
    return 2;
  }
  const int report_fd = static_cast<int>(status_fd);
  fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  struct sigaction stop {};
  stop.sa_handler = on_stop;  // no SA_RESTART: waitpid returns EINTR
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);

  const pid_t child = fork();
  if (child < 0) {
    std::perror("dbtable-grade-run: fork");
    return 1;
  }
  if (child == 0) {
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    sigaction(SIGTERM, &deflt, nullptr);
    sigaction(SIGINT, &deflt, nullptr);
    sigaction(SIGHUP, &deflt, nullptr);
    set_limit(RLIMIT_AS, memory);
    set_limit(RLIMIT_FSIZE, file_size);
    set_limit(RLIMIT_CPU, cpu);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execv(argv[kProgramArg], &argv[kProgramArg]);
    std::fprintf(stderr, "dbtable-grade-run: cannot run %s: %s\n", argv[kProgramArg],
                 std::strerror(errno));
    _exit(kCannotRun);
  }

  int status = 0;
  bool killed = false;
  for (;;) {
    if (g_stop != 0 && !killed) {
      kill(child, SIGKILL);
      killed = true;
    }
    const pid_t pid = waitpid(child, &status, 0);
    if (pid == child) break;
    if (pid < 0 && errno != EINTR) return 1;
  }
  reap_everything();

  std::array<char, kLineSize> line{};
  const int length =
      WIFSIGNALED(status)
          ? std::snprintf(line.data(), line.size(), "signal %d\n", WTERMSIG(status))
          : std::snprintf(line.data(), line.size(), "exit %d\n", WEXITSTATUS(status));
  if (write(report_fd, line.data(), static_cast<size_t>(length)) != length) return 1;
  return 0;
}
