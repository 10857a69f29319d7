// The system-call filter that leaves a box without namespaces no network:
// socket(2) and socketpair(2) of any family but AF_UNIX fail with
// EAFNOSUPPORT, io_uring (which opens sockets without socket(2)) with
// EPERM, and a system call of another architecture's ABI (the i386 and x32
// ones on x86_64) kills the process, so that none of it is a way round.
// Everything else is allowed.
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
