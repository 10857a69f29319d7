// What this machine allows a box: finding a sandbox that works here, and the
// item-by-item report of `dbtable-grade --check-sandbox`.
#ifndef DBTABLE_GRADE_PROBE_H_
#define DBTABLE_GRADE_PROBE_H_

#include <memory>
#include <ostream>
#include <string>
#include <vector>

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

// Whether boxes without a sandbox get their network filter here (see
// network_filter.h): "" when libseccomp makes it, else why not. Every such
// box loads it before its program starts, or does not start.
std::string network_filter_problem();

// The autograder's directory of Gradescope's layout ($AUTOGRADER_ROOT, else
// /autograder) when there is one here, else "".
std::string autograder_root();

// Those of the autograder's own directories under `root` (source,
// submission, results, dbtable-grade) that a box's uid could enter: every
// directory from / down to it lets other users pass. dbtable-grade grades a
// copy of the submission, and gives boxes copies of its own files, so the
// boxes need none of them.
std::vector<std::string> autograder_dirs_open_to_boxes(const std::string& root);

// Writes what this machine allows, one item a line ("ok", "missing" or
// "partial" and the detail): bubblewrap, user namespaces, the sandbox,
// control groups and their controllers, an unprivileged uid per box; for
// boxes without a sandbox, the network filter and a temporary directory of
// their own; in Gradescope's layout, whether the autograder's files are
// closed to the boxes.
// Returns 0 when full isolation is available, else 1.
int check_sandbox(std::ostream& out, const std::string& supervisor);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PROBE_H_
