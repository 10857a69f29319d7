// What a grading leaves on the machine while it runs (its control groups and
// its scratch directory), and how a later one removes what a grading killed
// outright (SIGKILL, the OOM killer, a crash) could not.
//
// Everything is named after the pid of the dbtable-grade that made it: the
// groups "dbtable-grade-PID-N" (cgroup v1, in each hierarchy),
// "dbtable-grade-PID" with its children "run-N" (v2) and
// "dbtable-grade-probe-PID", and the scratch directory
// "dbtable-grade-PID.XXXXXX", in which the grading holds a lock (flock) on
// the file "lock" for as long as it lives.
//
// A scratch directory is left over when its lock can be taken. A group is
// left over when its pid is no live process: no such process, or a zombie.
// Any live process keeps what is named after its pid, whatever its name:
// tests and benchmarks run boxes too, and a group just made is still empty.
// A pid reused by another program thus keeps the groups named after it until
// that program ends; one reused by another dbtable-grade keeps them until
// that grading starts, and it removes, first of all, whatever is named after
// its own pid.
// Only directories of this user's are touched, and a group only when no
// process is in it.
#ifndef DBTABLE_GRADE_LEFTOVERS_H_
#define DBTABLE_GRADE_LEFTOVERS_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.h"

namespace dbgrade {

// Where scratch directories are made: $TMPDIR, else /tmp.
std::string scratch_root();

// A scratch directory of this process's, and the descriptor that holds its
// lock: closing it (at the end of the process at the latest) frees the lock.
struct ScratchDir {
  std::string path;
  Fd lock;
};

// Makes "dbtable-grade-PID.XXXXXX" under `root`, private to this user, its
// lock taken before it bears its name. Throws std::runtime_error.
ScratchDir make_scratch_dir(const std::string& root);

// The pid a group's name is made after, or 0 for a name this program does
// not give.
pid_t group_owner(const std::string& name);

// The pid a scratch directory's name is made after, or 0.
pid_t scratch_owner(const std::string& name);

// The directories groups are made in, from the text of /proc/self/cgroup and
// /proc/self/mountinfo: this process's group in the memory, pids and cpuacct
// hierarchies of version 1, and in version 2 its group and every one above.
std::vector<std::string> group_parents(const std::string& proc_cgroup,
                                       const std::string& mountinfo);

// Whether `pid` is a live process that may own groups (see above); never
// this process, which has made nothing yet when it looks. `root` is where
// its scratch directory would be (unused: any live process counts).
bool is_live_grader(pid_t pid, const std::string& root);

// Removes from each of `parents` this user's groups named after a pid that
// `live` says is gone, when no process is in them (the children of a
// version 2 group first). Returns how many directories were removed.
size_t reclaim_groups(const std::vector<std::string>& parents,
                      const std::function<bool(pid_t)>& live);

// Removes from `root` this user's scratch directories, but `own`, whose lock
// can be taken; one without a lock file only when `live` says its pid is
// gone. Returns how many were removed.
size_t reclaim_scratch_dirs(const std::string& root, const std::string& own,
                            const std::function<bool(pid_t)>& live);

struct Reclaimed {
  size_t groups = 0;
  size_t scratch_dirs = 0;
};

// Both, for this machine's groups and scratch_root(), but `own_scratch`.
Reclaimed reclaim_leftovers(const std::string& own_scratch);

// The line that says what was removed ("" when nothing was).
std::string reclaimed_message(const Reclaimed& reclaimed);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_LEFTOVERS_H_
