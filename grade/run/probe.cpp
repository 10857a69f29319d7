/*
 * Finds out what isolation this machine allows by starting small boxes and looking at what
 * happens, rather than by trusting version numbers. probe_sandbox tries bubblewrap with fewer and
 * fewer options and returns the first combination that works, or an inactive Sandbox and a reason.
 * check_sandbox prints a report: it detects the control groups and makes the uid pool first, since
 * the fallback checks and the sandbox probe then run their boxes with both. Problems travel as
 * text, where an empty string means that there is none.
 */
#include "run/probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "run/network_filter.h"
#include "run/process.h"

namespace dbgrade {

namespace {

// Bounds both wall clock and CPU time of a probe, so a box that hangs cannot stall the caller for
// long.
constexpr int kProbeSeconds = 10;
constexpr uint64_t kProbeTmpBytes = uint64_t{1} << 20U;
// Where the leases of box uids are locked, across every dbtable-grade.
constexpr const char* kUidLockDir = "/run/dbtable-grade-uids";

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// A file that cannot be read and one with an empty first line both give "", which check_sandbox
// takes as a setting that is unknown here.
std::string read_line(const std::string& path) {
  std::string text;
  if (!read_file(path, text)) return "";
  return first_line(text);
}

// Runs `command` in a box of `runner`; "" when it exited 0, else why not.
std::string try_box(const Runner& runner, const std::vector<std::string>& command,
                    std::string* out = nullptr) {
  Request request;
  request.command = command;
  request.scratch.push_back('/');  // a one-letter literal assigned trips a false -Wrestrict at -O3
  request.limits.timeout_seconds = kProbeSeconds;
  request.limits.cpu_seconds = kProbeSeconds;
  request.limits.tmp_bytes = kProbeTmpBytes;
  request.limits.output_bytes = 4096;  // NOLINT(*-magic-numbers)
  request.limits.error_bytes = 4096;   // NOLINT(*-magic-numbers)
  const Outcome outcome = runner.run(std::move(request));
  // Filled before the outcome is judged, so the caller gets the output of a failed command too.
  if (out != nullptr) *out = outcome.out;
  // kError carries the runner's own reason; otherwise the reason is the first line the command
  // wrote to standard error. A command that exits with 3 and writes nothing there gives "it failed
  // (status 3)".
  if (outcome.end == Outcome::End::kError) return outcome.error;
  if (outcome.end == Outcome::End::kExited && outcome.code == 0) return "";
  const std::string why = first_line(outcome.err);
  return why.empty() ? "it failed (status " + std::to_string(outcome.code) + ")" : why;
}

const char* const kUsernsAdvice =
    "user namespaces must be allowed: sysctl user.max_user_namespaces above 0, and where they "
    "exist kernel.unprivileged_userns_clone=1 and kernel.apparmor_restrict_unprivileged_userns=0";

// One line of check_sandbox's report.
struct Item {
  const char* what;
  bool ok;
  std::string detail;
};

// What boxes without a sandbox get in its place: the network filter and a
// temporary directory of their own (tried by starting such a box), and in
// Gradescope's layout the autograder's files closed to them.
std::vector<Item> fallback_items(const std::string& supervisor, const Cgroups& cgroups,
                                 const std::shared_ptr<UidPool>& uids) {
  std::vector<Item> items;
  // The filter is built here first, so that a libseccomp failure is reported as such; a box is
  // started only when that worked. The one result in `why` then decides the first three items.
  std::string why = network_filter_problem();
  if (why.empty()) {
    why = try_box(Runner(Sandbox(), supervisor, cgroups, uids),
                  {access("/usr/bin/true", X_OK) == 0 ? "/usr/bin/true" : "/bin/true"});
  }
  items.push_back({"no network without a sandbox", why.empty(),
                   why.empty() ? "a seccomp filter refuses every socket but AF_UNIX, io_uring and "
                                 "the system calls of other ABIs"
                               : why});
  const bool own_netns = unix_sockets_without_sandbox() == UnixSockets::kOwnNetworkNamespace;
  items.push_back({"no abstract Unix socket between boxes without a sandbox", why.empty(),
                   !why.empty() ? "no box starts without a sandbox (" + why + ")"
                   : own_netns
                       ? "each box has a network namespace of its own, to which its abstract "
                         "sockets belong"
                       : "no network namespace can be made here (not root): the filter refuses "
                         "socket(AF_UNIX) too, socketpair stays"});
  items.push_back({"private /tmp without a sandbox", why.empty(),
                   why.empty() ? "each box's TMPDIR and HOME: a directory of its own, mode 0700, "
                                 "owned by its uid, removed after the run"
                               : "no box starts without a sandbox (" + why + ")"});
  const std::string root = autograder_root();
  if (root.empty()) return items;
  const std::vector<std::string> open = autograder_dirs_open_to_boxes(root);
  std::string detail =
      "no box's uid can enter " + root + "/source, submission, results or dbtable-grade";
  // Without a pool the boxes share this process's uid, so the permission bits for other users,
  // which `open` was worked out from, say nothing about them. That case is therefore tested first.
  if (uids == nullptr) {
    detail = "boxes run under this process's own uid, which reads them";
  } else if (!open.empty()) {
    detail = "a box's uid can enter";
    for (const std::string& dir : open) detail += " " + dir;
  }
  items.push_back({"the autograder's files", uids != nullptr && open.empty(), detail});
  return items;
}

}  // namespace

// Returns a pool only for root, and only when other users can reach the system's programs;
// otherwise null, with the reason in `why_not` if one was passed. On success `why_not` is left as
// it was.
std::shared_ptr<UidPool> box_uids(std::string* why_not) {
  const auto refuse = [why_not](std::string why) -> std::shared_ptr<UidPool> {
    if (why_not != nullptr) *why_not = std::move(why);
    return nullptr;
  };
  if (geteuid() != 0) return refuse("not root");
  for (const char* dir : {"/", "/usr", "/usr/bin"}) {
    struct stat st {};
    // Search permission for others is what a box's uid depends on here, being neither root nor the
    // owner; without it the uid could not reach a program in /usr/bin.
    if (stat(dir, &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return refuse(std::string("other users cannot enter ") + dir);
    }
  }
  return std::make_shared<UidPool>(kFirstBoxUid, kBoxUidCount, kUidLockDir, true);
}

Sandbox probe_sandbox(const std::string& supervisor, const Cgroups& cgroups,
                      const std::shared_ptr<UidPool>& uids, std::string& why_not) {
  why_not.clear();
  const std::string bwrap = find_program("bwrap");
  if (bwrap.empty()) {
    why_not = "bubblewrap (bwrap) is not installed: install the package bubblewrap";
    return {};
  }
  const std::string true_program =
      access("/usr/bin/true", X_OK) == 0 ? "/usr/bin/true" : "/bin/true";
  std::string error;
  // The fullest first: an older bubblewrap sizes no tmpfs, and one older
  // still cannot turn nested user namespaces off.
  for (const bool no_userns : {true, false}) {
    // The tries run in the order both options, no sized /tmp, nested namespaces allowed, neither.
    // Giving up the size comes before giving up the ban on nested namespaces, so a sandbox without
    // that ban is returned only when both tries with it failed.
    for (const bool sized : {true, false}) {
      const Runner runner(Sandbox(bwrap, sized, no_userns), supervisor, cgroups, uids);
      const std::string why = try_box(runner, {true_program});
      if (why.empty()) return runner.sandbox();
      // Keeps the reason of the first try; later failures do not replace it.
      if (error.empty()) error = why;
    }
  }
  why_not = "bubblewrap cannot make a sandbox here (" + error + "); " + kUsernsAdvice;
  return {};
}

std::string network_filter_problem() {
  try {
    // Builds both variants now and turns an exception into text. The programs stay in their
    // statics, so later callers get them without building again.
    no_network_filter();
    no_socket_filter();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string autograder_root() {
  const char* env = std::getenv("AUTOGRADER_ROOT");
  // A value that is empty or not an absolute path is ignored in favour of the default. The result
  // is "" when the chosen path is no directory, which callers read as not being in this layout.
  const std::string root = env != nullptr && *env == '/' ? env : "/autograder";
  struct stat st {};
  return stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? root : "";
}

std::vector<std::string> autograder_dirs_open_to_boxes(const std::string& root) {
  std::vector<std::string> open;
  for (const char* sub : {"source", "submission", "results", "dbtable-grade"}) {
    const std::string dir = root + "/" + sub;
    struct stat st {};
    // A directory that does not exist, or cannot be looked at, is not reported as open.
    if (stat(dir.c_str(), &st) != 0) continue;
    // Closed when some directory on the way, or it itself, lets no other
    // user pass.
    bool passable = true;
    // Visits each parent from the root down and stops at the first closed one. For
    // /autograder/source, `at` is 0 and then 11, so "/" and "/autograder" are tested; the next
    // find gives npos, and the last component is left to the test after the loop.
    for (size_t at = 0; passable && at != std::string::npos; at = dir.find('/', at + 1)) {
      const std::string step = at == 0 ? "/" : dir.substr(0, at);
      passable = stat(step.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
    }
    if (passable && stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0) {
      open.push_back(dir);
    }
  }
  return open;
}

int check_sandbox(std::ostream& out, const std::string& supervisor) {
  bool full = true;
  // Prints one line and remembers a miss. With `counts` false a miss is printed but leaves the
  // final verdict and the exit status alone.
  auto item = [&](const char* what, bool ok, const std::string& detail, bool counts = true) {
    out << (ok ? "ok       " : "missing  ") << what << ": " << detail << "\n";
    if (counts && !ok) full = false;
  };

  const std::string bwrap = find_program("bwrap");
  std::string version;
  if (!bwrap.empty()) {
    // Even the version is asked through a Runner, so the time and output limits of try_box hold
    // for it; this box has no sandbox, control groups or uid pool.
    const Runner plain(Sandbox(), supervisor);
    try_box(plain, {bwrap, "--version"}, &version);
  }
  item("bubblewrap", !bwrap.empty(),
       bwrap.empty() ? "not installed (install the package bubblewrap)"
                     : bwrap + " (" + first_line(version) + ")");

  const std::string max_userns = read_line("/proc/sys/user/max_user_namespaces");
  const std::string clone = read_line("/proc/sys/kernel/unprivileged_userns_clone");
  std::string userns = "user.max_user_namespaces = " + (max_userns.empty() ? "?" : max_userns);
  if (!clone.empty()) userns += ", kernel.unprivileged_userns_clone = " + clone;
  // Only a literal 0 counts as missing. An absent setting reads as "" and passes, as
  // unprivileged_userns_clone exists on some kernels only.
  item("user namespaces", max_userns != "0" && clone != "0", userns);

  std::string cgroup_why;
  const Cgroups cgroups = Cgroups::detect(cgroup_why);
  std::string groups_detail = cgroup_why;
  if (cgroups.available()) {
    groups_detail = "cgroup v" + std::to_string(cgroups.version()) + ", groups made under";
    for (const std::string& base : cgroups.bases()) groups_detail += " " + base;
    groups_detail +=
        cgroups.version() == 1 ? " (memory, pids, cpuacct)" : " (memory, pids, cpu.stat)";
  }
  item("control groups", cgroups.available(), groups_detail);

  std::string no_uids;
  // One pool serves the fallback checks and the sandbox probe alike; when it is null, `no_uids`
  // holds the reason printed below.
  const std::shared_ptr<UidPool> uids = box_uids(&no_uids);
  item("a uid per box", uids != nullptr,
       uids != nullptr ? "uids " + std::to_string(kFirstBoxUid) + " to " +
                             std::to_string(kFirstBoxUid + kBoxUidCount - 1) + ", one per box"
                       : no_uids + ": every box runs under uid " + std::to_string(getuid()) +
                             ", the process limit per uid does not hold");

  for (const Item& fallback : fallback_items(supervisor, cgroups, uids)) {
    item(fallback.what, fallback.ok, fallback.detail);
  }

  std::string sandbox_why;
  const Sandbox sandbox = probe_sandbox(supervisor, cgroups, uids, sandbox_why);
  item("sandbox", sandbox.active(),
       sandbox.active() ? "a box starts (no network, own PID, user and mount namespaces)"
                        : sandbox_why);
  // These two describe the combination that probe_sandbox settled on, so they mean something only
  // with an active sandbox. Lacking the ban on nested namespaces costs the verdict; lacking a
  // sized /tmp does not.
  if (sandbox.active()) {
    item("no nested user namespaces", sandbox.no_nested_userns(),
         sandbox.no_nested_userns() ? "--disable-userns"
                                    : "this bubblewrap lacks --disable-userns (0.8.0 or later)");
    item("sized /tmp", sandbox.sized_tmp(),
         sandbox.sized_tmp() ? "--size"
                             : "this bubblewrap cannot size a tmpfs: /tmp is bounded "
                               "by the memory limit alone",
         false);
  }
  // Comes after the last box of the report, since the probes above run with `cgroups`.
  remove_group_parent();
  out << (full ? "full isolation is available\n" : "full isolation is not available\n");
  return full ? 0 : 1;
}

}  // namespace dbgrade
