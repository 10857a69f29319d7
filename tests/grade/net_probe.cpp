// Tries every way to a network that a box's filter must close, each in a
// child of its own (one of them is killed for it), and prints one line per
// try: its name, then "ok", the errno's name, or "signal N". Or, asked to,
// is one end of a meeting over an abstract Unix socket.
#include <linux/io_uring.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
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

// The name of `error`, as the probe prints it.
const char* error_name(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : "?";
}

// The abstract Unix socket address "\0NAME".
sockaddr_un abstract_address(const char* name, socklen_t& size) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::min(std::strlen(name), sizeof address.sun_path - 1);
  std::memcpy(&address.sun_path[1], name, length);
  size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  return address;
}

// How long the two ends below wait for each other.
constexpr int kMeetMs = 3000;
constexpr int kRetryMs = 50;
constexpr int kUsPerMs = 1000;

// Listens on the abstract socket `name` for a while: prints "connected"
// when someone connects, "nobody" when no one does, else the errno's name.
int listen_abstract(const char* name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  socklen_t size = 0;
  const sockaddr_un address = abstract_address(name, size);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      listen(fd, 1) != 0) {
    std::printf("%s\n", error_name(errno));
    return 0;
  }
  pollfd wait{fd, POLLIN, 0};
  const bool met = poll(&wait, 1, kMeetMs) == 1 && accept(fd, nullptr, nullptr) >= 0;
  std::printf("%s\n", met ? "connected" : "nobody");
  return 0;
}

// Tries for a while to connect to the abstract socket `name`: prints
// "connected", else the last errno's name.
int connect_abstract(const char* name) {
  socklen_t size = 0;
  const sockaddr_un address = abstract_address(name, size);
  int error = 0;
  for (int waited = 0; waited < kMeetMs; waited += kRetryMs) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
      std::printf("%s\n", error_name(errno));
      return 0;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
      std::printf("connected\n");
      return 0;
    }
    error = errno;
    close(fd);
    usleep(kRetryMs * kUsPerMs);
  }
  std::printf("%s\n", error_name(error));
  return 0;
}

}  // namespace

// With no argument, the tries above; with "listen NAME" or "connect NAME",
// one end of a meeting over the abstract Unix socket NAME.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "listen") == 0) return listen_abstract(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "connect") == 0) return connect_abstract(argv[2]);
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
      std::printf("%s %s\n", t.name, error_name(WEXITSTATUS(status)));
    }
  }
  return 0;
}
