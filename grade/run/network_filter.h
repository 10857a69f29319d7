// The system-call filter that leaves a box without namespaces no network:
// socket(2) and socketpair(2) of any family but AF_UNIX (of any family at
// all, see no_socket_filter) fail with EAFNOSUPPORT, io_uring (which opens sockets without
// socket(2)) with EPERM, and a system call of another architecture's ABI (the i386 and x32 ones on
// x86_64) kills the process, so that none of it is a way round. Everything else is allowed.
//
// The filter is made once, with libseccomp, into a BPF program that the
// child of a run loads between fork and exec with two prctl calls, which
// are async-signal-safe where building it is not.
#ifndef DBTABLE_GRADE_NETWORK_FILTER_H_
#define DBTABLE_GRADE_NETWORK_FILTER_H_

#include <linux/filter.h>

#include "base/fd.h"

namespace dbgrade {

// The filter's program, made on first use (thread-safe) and kept for the
// life of the process. Throws std::runtime_error when libseccomp cannot make
// it here.
const sock_fprog& no_network_filter();

// The same filter, and socket(2) of AF_UNIX refused too (EAFNOSUPPORT):
// for boxes without a sandbox that cannot have a network namespace of
// their own, where an abstract Unix socket, which no file's rights guard
// and a filter cannot tell from a named one, would let two boxes talk.
// socketpair(2) of AF_UNIX stays allowed: a pair reaches nothing but
// itself.
const sock_fprog& no_socket_filter();

// How boxes without a sandbox are kept from each other's abstract Unix
// sockets, found once for the process: a network namespace of each box's
// own where this process may make one (as root), in which abstract sockets
// are the box's alone; else no_socket_filter.
enum class UnixSockets { kOwnNetworkNamespace, kRefused };
UnixSockets unix_sockets_without_sandbox();

// A descriptor from whose start the filter's program reads, for
// bubblewrap's --seccomp. Throws std::runtime_error.
Fd filter_program_fd();

// Sets no_new_privs (so that no later exec gains privileges, and an
// unprivileged process may load a filter) and loads `filter` for this
// process and everything it starts. Async-signal-safe. Returns false,
// with errno set, when the kernel refuses.
bool load_filter(const sock_fprog& filter);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_NETWORK_FILTER_H_
