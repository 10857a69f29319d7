// Control groups for the boxes: one group per run, made below a group where
// this process may make them, holding every process of the run, so that its
// memory (shared memory and memfds included) and its processes are limited
// and its CPU time counted as a whole, and whatever is left of it can be
// killed. Version 1 (memory, pids and cpuacct mounted apart) and version 2
// (one hierarchy) are both served.
#ifndef DBTABLE_GRADE_CGROUP_H_
#define DBTABLE_GRADE_CGROUP_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dbgrade {

// Controller name -> the group of this process in that hierarchy, from the
// text of /proc/self/cgroup; the version 2 entry ("0::/path") is keyed "".
std::map<std::string, std::string> parse_proc_cgroup(const std::string& text);

// Controller name -> mount point of its version 1 hierarchy, from the text
// of /proc/self/mountinfo; the version 2 hierarchy is keyed "".
std::map<std::string, std::string> parse_cgroup_mounts(const std::string& text);

// The group directories a run's group of number `serial` gets, for version
// 1 (one per base: memory, pids, cpuacct) or 2 (one below `bases[0]`).
std::vector<std::string> run_group_dirs(int version, const std::vector<std::string>& bases,
                                        pid_t grader, unsigned serial);

// The group of one run, made with its limits and removed, after everything
// in it was killed, on destruction. Not copied or moved: a registry of live
// groups refers to it by its directories.
class RunGroup {
 public:
  RunGroup(int version, std::vector<std::string> dirs);
  RunGroup(const RunGroup&) = delete;
  RunGroup& operator=(const RunGroup&) = delete;
  RunGroup(RunGroup&&) = delete;
  RunGroup& operator=(RunGroup&&) = delete;
  ~RunGroup();

  // The cgroup.procs files a process joins the group by writing "0" to:
  // the run's first process does so before it drops root.
  [[nodiscard]] const std::vector<std::string>& procs_files() const { return procs_files_; }

  // CPU time used by every process of the group so far, in nanoseconds;
  // 0 when it cannot be read.
  [[nodiscard]] uint64_t cpu_ns() const;

  // SIGKILLs every process of the group, until none is left (for 2 s at
  // most).
  void kill_all() const;

 private:
  int version_;
  std::vector<std::string> dirs_;
  std::vector<std::string> procs_files_;
  std::string cpu_file_;
};

// Where this process makes the groups of its runs, found once.
class Cgroups {
 public:
  // None: runs get rlimits alone.
  Cgroups() = default;

  // Looks for hierarchies with the memory, pids and CPU-accounting
  // controllers where this process may make groups; an unusable result,
  // with `why_not` saying why, when there are none.
  static Cgroups detect(std::string& why_not);

  [[nodiscard]] bool available() const { return version_ != 0; }
  [[nodiscard]] int version() const { return version_; }
  // The base directories: memory, pids and cpuacct for version 1; the
  // parent of every run's group for version 2.
  [[nodiscard]] const std::vector<std::string>& bases() const { return bases_; }

  // Makes the group of one run: at most `memory_bytes` of memory (swap
  // included where it is counted) and `processes` processes and threads.
  // Throws std::runtime_error naming what failed.
  [[nodiscard]] std::unique_ptr<RunGroup> make(uint64_t memory_bytes, uint64_t processes) const;

 private:
  // Version 1: true when the three hierarchies are there (usable or not,
  // with `why_not`); version 2: usable when version_ is set.
  bool detect_v1(const std::map<std::string, std::string>& own,
                 const std::map<std::string, std::string>& mounts, std::string& why_not);
  void detect_v2(const std::string& mount, const std::string& own, std::string& why_not);

  int version_ = 0;
  std::vector<std::string> bases_;
};

// Kills the processes of every run group still alive and removes the
// groups, and the version 2 parent of this process's groups: for the end
// of dbtable-grade by a signal.
void remove_live_groups();

// Removes the version 2 parent group at the normal end, once its runs'
// groups are gone.
void remove_group_parent();

// Removes the version 2 parent group when it goes, however the grading
// ends: at its end, by an early return or by an exception. Made before the
// runner whose groups go below it, so that it goes after them.
class GroupParent {
 public:
  GroupParent() = default;
  GroupParent(const GroupParent&) = delete;
  GroupParent& operator=(const GroupParent&) = delete;
  GroupParent(GroupParent&&) = delete;
  GroupParent& operator=(GroupParent&&) = delete;
  ~GroupParent() { remove_group_parent(); }
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_CGROUP_H_
