// Tries every way to a network that a box's filter must close, each in a
// child of its own (one of them is killed for it), and prints one line per
// try: its name, then "ok", the errno's name, or "signal N".
#include <linux/io_uring.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// x32 system calls are the x86_64 ones with this bit set.
constexpr long kX32Bit = 0x40000000L;
// socket(2) in the i386 table, reached through int $0x80.
constexpr long kI386Socket = 359;

int open_socket(int domain, int type) {
  return socket(domain, type, 0) >= 0 ? 0 : errno;
}

int open_pair(int domain) {
  std::array<int, 2> fds{};
  return socketpair(domain, SOCK_STREAM, 0, fds.data()) == 0 ? 0 : errno;
}

int set_up_io_uring() {
  io_uring_params params{};
  return syscall(SYS_io_uring_setup, 1, &params) >= 0 ? 0 : errno;
}

int x32_socket() {
#if defined(__x86_64__)
  return syscall(kX32Bit | SYS_socket, AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : errno;
#else
  return ENOSYS;
#endif
}

int i386_socket() {
#if defined(__x86_64__)
  long result = kI386Socket;
  // NOLINTNEXTLINE(hicpp-no-assembler): the only way to the i386 table
  asm volatile("int $0x80"
               : "+a"(result)
               : "b"(static_cast<long>(AF_INET)), "c"(static_cast<long>(SOCK_STREAM)), "d"(0L)
               : "memory");
  return result >= 0 ? 0 : static_cast<int>(-result);
#else
  return ENOSYS;
#endif
}

struct Try {
  const char* name;
  int (*attempt)();
};

const std::array<Try, 9> kTries = {{
    {"inet", [] { return open_socket(AF_INET, SOCK_STREAM); }},
    {"inet6", [] { return open_socket(AF_INET6, SOCK_DGRAM); }},
    {"netlink", [] { return open_socket(AF_NETLINK, SOCK_RAW); }},
    {"inet-pair", [] { return open_pair(AF_INET); }},
    {"unix", [] { return open_socket(AF_UNIX, SOCK_STREAM); }},
    {"unix-pair", [] { return open_pair(AF_UNIX); }},
    {"io_uring", set_up_io_uring},
    {"x32", x32_socket},
    {"i386", i386_socket},
}};

}  // namespace

int main() {
  for (const Try& t : kTries) {
    std::fflush(stdout);
    // A raw fork: each attempt is this program's own code, which the box's
    // filter may kill, run in a child of its own.
    const pid_t child = fork();
    if (child == 0) _exit(t.attempt());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    if (WIFSIGNALED(status)) {
      std::printf("%s signal %d\n", t.name, WTERMSIG(status));
    } else if (WEXITSTATUS(status) == 0) {
      std::printf("%s ok\n", t.name);
    } else {
      const char* name = strerrorname_np(WEXITSTATUS(status));
      std::printf("%s %s\n", t.name, name != nullptr ? name : "?");
    }
  }
  return 0;
}
