/*
 * Builds the seccomp programs with libseccomp and hands them out as views of memory that lives as
 * long as the process. Building allocates and may throw, so a caller that forks must ask for the
 * filter first and leave only load_filter, two prctl calls, to the child. filter_program_fd copies
 * the same program into a memory file for a reader in another process. Which variant a box without
 * a sandbox needs is settled by trying, once, whether a network namespace can be made.
 */
#include "run/network_filter.h"

#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fd.h"

namespace dbgrade {

namespace {

// What a failed libseccomp call returns: -errno.
std::runtime_error seccomp_error(const char* what, int rc) {
  return std::runtime_error(std::string("cannot make the network filter: ") + what + ": " +
                            std::strerror(-rc));
}

// The filter as libseccomp makes it: BPF instructions; with `unix_sockets`
// false, socket(2) of AF_UNIX refused as well.
std::vector<sock_filter> make_program(bool unix_sockets) {
  // Owned by a unique_ptr, so that each throw below still releases the context.
  const std::unique_ptr<void, void (*)(scmp_filter_ctx)> ctx(seccomp_init(SCMP_ACT_ALLOW),
                                                             seccomp_release);
  if (ctx == nullptr) throw std::runtime_error("cannot make the network filter: seccomp_init");
  int rc = seccomp_attr_set(ctx.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  if (rc != 0) throw seccomp_error("the action for other architectures", rc);
  // The whole 64-bit argument is compared with AF_UNIX: a domain with any
  // bit set above the int the kernel reads is refused, never let through.
  const scmp_arg_cmp not_unix = {0, SCMP_CMP_NE, AF_UNIX, 0};
  // socketpair is refused by family in both variants; socket is refused by family only with
  // `unix_sockets`, and outright without it. So socket(AF_INET) fails either way, while
  // socket(AF_UNIX) passes in the first variant alone.
  for (const int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
    rc = unix_sockets || call == SCMP_SYS(socketpair)
             ? seccomp_rule_add_array(ctx.get(), SCMP_ACT_ERRNO(EAFNOSUPPORT), call, 1, &not_unix)
             : seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EAFNOSUPPORT), call, 0);
    if (rc != 0) throw seccomp_error("the socket rule", rc);
  }
  for (const int call :
       {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
    rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), call, 0);
    if (rc != 0) throw seccomp_error("the io_uring rule", rc);
  }
  // libseccomp 2.5 writes the program to a descriptor only.
  const Fd memory(memfd_create("dbtable-grade-filter", MFD_CLOEXEC));
  if (!memory.valid()) {
    throw std::runtime_error(std::string("cannot make the network filter: memfd_create: ") +
                             std::strerror(errno));
  }
  rc = seccomp_export_bpf(ctx.get(), memory.get());
  if (rc != 0) throw seccomp_error("seccomp_export_bpf", rc);
  // The size in bytes must be a whole number of instructions of 8 bytes each: 160 bytes make 20.
  const off_t size = lseek(memory.get(), 0, SEEK_END);
  if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) {
    throw std::runtime_error("cannot make the network filter: libseccomp wrote no program");
  }
  std::vector<sock_filter> program(static_cast<size_t>(size) / sizeof(sock_filter));
  // The export left the descriptor's offset at the end, so the read names offset 0 itself.
  if (pread(memory.get(), program.data(), static_cast<size_t>(size), 0) != size) {
    throw std::runtime_error("cannot make the network filter: the program cannot be read back");
  }
  return program;
}

}  // namespace

const sock_fprog& no_network_filter() {
  static const std::vector<sock_filter> kProgram = make_program(true);
  // Points into kProgram, which is static and const, so its buffer never moves. If make_program
  // throws, neither static is set and the next call tries again.
  static const sock_fprog kFilter = {static_cast<unsigned short>(kProgram.size()),
                                     const_cast<sock_filter*>(kProgram.data())};
  return kFilter;
}

const sock_fprog& no_socket_filter() {
  static const std::vector<sock_filter> kProgram = make_program(false);
  static const sock_fprog kFilter = {static_cast<unsigned short>(kProgram.size()),
                                     const_cast<sock_filter*>(kProgram.data())};
  return kFilter;
}

UnixSockets unix_sockets_without_sandbox() {
  static const UnixSockets kWay = [] {
    // Tried in a child of its own, which ends at once: a plain fork.
    const pid_t pid = fork();
    // _exit, not exit: the child must not flush stdio buffers or run exit handlers it copied from
    // the parent.
    if (pid == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed fork (pid -1) skips the wait and counts as refused, the stricter way.
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? UnixSockets::kOwnNetworkNamespace
               : UnixSockets::kRefused;
  }();
  return kWay;
}

Fd filter_program_fd() {
  const sock_fprog& filter = no_network_filter();
  Fd memory(memfd_create("dbtable-grade-filter", MFD_CLOEXEC));
  const size_t size = filter.len * sizeof(sock_filter);
  // pwrite leaves the descriptor's offset at 0, so whoever inherits it reads the program from its
  // start.
  if (!memory.valid() ||
      pwrite(memory.get(), filter.filter, size, 0) != static_cast<ssize_t>(size)) {
    throw std::runtime_error(std::string("cannot hand the network filter to bubblewrap: ") +
                             std::strerror(errno));
  }
  return memory;
}

bool load_filter(const sock_fprog& filter) {
  // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
  // process. The && stops at the first failure, which keeps that call's errno.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace dbgrade
