// What this machine allows a box: finding a sandbox that works here, and the
// item-by-item report of `dbtable-grade --check-sandbox`.
#ifndef DBTABLE_GRADE_PROBE_H_
#define DBTABLE_GRADE_PROBE_H_

#include <memory>
#include <ostream>
#include <string>

#include "run/cgroup.h"
#include "run/identity.h"
#include "run/sandbox.h"

namespace dbgrade {

// Finds bubblewrap and the fullest set of its features that makes a box
// here, by running /usr/bin/true in one as dbtable-grade would (through
// `supervisor`, in `cgroups`, under a uid of `uids`). Returns an inactive
// sandbox when none works, with `why_not` saying why and what to change.
Sandbox probe_sandbox(const std::string& supervisor, const Cgroups& cgroups,
                      const std::shared_ptr<UidPool>& uids, std::string& why_not);

// The uid pool boxes get when this process is root; null otherwise, and
// null when other users cannot enter the system's directories (/, /usr,
// /usr/bin), where a box under another uid could run nothing. `why_not`,
// when given, is set to why there is none.
std::shared_ptr<UidPool> box_uids(std::string* why_not = nullptr);

// Writes what this machine allows, one item a line ("ok", "missing" or
// "partial" and the detail): bubblewrap, user namespaces, the sandbox,
// control groups and their controllers, an unprivileged uid per box.
// Returns 0 when full isolation is available, else 1.
int check_sandbox(std::ostream& out, const std::string& supervisor);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PROBE_H_
