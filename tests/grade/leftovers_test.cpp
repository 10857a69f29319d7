// What a grading killed outright leaves, and what a later one removes: names
// this program gives and no others, a scratch directory only once its lock
// can be taken, and a control group only when its owner is gone and no
// process is in it, on cgroup v1 and v2.
#include "run/leftovers.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dbgrade::group_owner;
using dbgrade::group_parents;
using dbgrade::make_scratch_dir;
using dbgrade::reclaim_groups;
using dbgrade::reclaim_scratch_dirs;
using dbgrade::scratch_owner;

// Pids no process can have (above the largest pid_max), for owners the
// tests declare gone or live.
constexpr pid_t kGone = 2147483000;
constexpr pid_t kLive = 2147483001;

bool live(pid_t pid) {
  return pid == kLive;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A directory of this test's own, removed at its end.
class TempDir {
 public:
  explicit TempDir(const fs::path& parent) {
    std::string pattern = (parent / "leftovers-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&&) = delete;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Leftovers, OnlyTheNamesThisProgramGivesHaveAnOwner) {
  struct Case {
    const char* name;
    pid_t group;    // its owner, as a group's name
    pid_t scratch;  // as a scratch directory's
  };
  const std::vector<Case> cases = {
      {"dbtable-grade-123-4", 123, 0},     {"dbtable-grade-123", 123, 0},
      {"dbtable-grade-probe-77", 77, 0},   {"dbtable-grade-123.AbC9xz", 0, 123},
      {"dbtable-grade-123-", 0, 0},        {"dbtable-grade-123-4-5", 0, 0},
      {"dbtable-grade-123-x", 0, 0},       {"dbtable-grade-probe-", 0, 0},
      {"dbtable-grade-probe-7x", 0, 0},    {"dbtable-grade-0", 0, 0},
      {"dbtable-grade-0123", 0, 0},        {"dbtable-grade--1", 0, 0},
      {"dbtable-grade-99999999999", 0, 0}, {"dbtable-grade-2147483648", 0, 0},
      {"dbtable-grade-uids", 0, 0},        {"dbtable-grade-run", 0, 0},
      {"dbtable-grade.AbC9xz", 0, 0},      {"dbtable-grade-123.AbC9x", 0, 0},
      {"dbtable-grade-123.AbC9x-", 0, 0},  {"dbtable-grade-123.AbC9xzz", 0, 0},
      {"dbtable-autograder.AbC9xz", 0, 0}, {"run-1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group_owner(c.name), c.group);
    EXPECT_EQ(scratch_owner(c.name), c.scratch);
  }
}

TEST(Leftovers, GroupsAreLookedForInEveryHierarchyUsedAndAtEveryLevelOfVersion2) {
  const std::string cgroup =
      "9:name=systemd:/\n8:pids:/\n4:memory:/box/a\n2:cpuacct:/\n1:cpu:/\n0::/user/session\n";
  const std::string mounts =
      "37 36 0:33 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
      "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "44 36 0:40 / /sys/fs/cgroup/pids rw,relatime - cgroup cgroup rw,pids\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  EXPECT_EQ(
      group_parents(cgroup, mounts),
      (std::vector<std::string>{"/sys/fs/cgroup/memory/box/a", "/sys/fs/cgroup/pids",
                                "/sys/fs/cgroup/cpuacct", "/sys/fs/cgroup/unified/user/session",
                                "/sys/fs/cgroup/unified/user", "/sys/fs/cgroup/unified"}));
  // Version 2 alone, as on Debian 12.
  EXPECT_EQ(group_parents("0::/system.slice/x.service\n",
                          "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"),
            (std::vector<std::string>{"/sys/fs/cgroup/system.slice/x.service",
                                      "/sys/fs/cgroup/system.slice", "/sys/fs/cgroup"}));
}

TEST(Leftovers, AScratchDirectoryIsRemovedOnlyOnceItsLockCanBeTaken) {
  const TempDir root(fs::temp_directory_path());
  const std::string dir = root.path().string();
  // One in use, and one whose grading was killed: its lock was freed with
  // the process, the directory and its contents stayed.
  const dbgrade::ScratchDir in_use = make_scratch_dir(dir);
  std::string killed;
  {
    const dbgrade::ScratchDir gone = make_scratch_dir(dir);
    killed = gone.path;
  }
  fs::create_directories(killed + "/1/build");
  std::ofstream(killed + "/1/build/copy.cpp") << "int main() {}\n";
  // Emptied of rights by code run without a sandbox: removed all the same.
  fs::create_directories(killed + "/1/tmp/locked");
  fs::permissions(killed + "/1/tmp", fs::perms::none);
  // Without a lock file (a grading starting, or killed before it took
  // one), the owner's pid decides.
  const std::string starting = dir + "/dbtable-grade-" + std::to_string(kLive) + ".AbCdEf";
  const std::string unlocked = dir + "/dbtable-grade-" + std::to_string(kGone) + ".AbCdEf";
  fs::create_directories(starting);
  fs::create_directories(unlocked);
  // Not this program's, or not a directory: left alone.
  const std::string other = dir + "/dbtable-grade.AbCdEf";
  const std::string link = dir + "/dbtable-grade-" + std::to_string(kGone) + ".LiNkEd";
  fs::create_directories(other);
  fs::create_symlink(killed, link);

  EXPECT_EQ(reclaim_scratch_dirs(dir, "", live), 2U);
  EXPECT_TRUE(fs::exists(in_use.path + "/lock"));
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(starting));
  EXPECT_FALSE(fs::exists(unlocked));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(link));
  // Its own is never removed, lock or not.
  EXPECT_EQ(reclaim_scratch_dirs(dir, starting, [](pid_t) { return false; }), 0U);
  EXPECT_TRUE(fs::exists(starting));
}

// A control group of this test's own in `hierarchy`, named like none of
// dbtable-grade's so that no grading running meanwhile looks into it;
// "" when none can be made here.
std::string private_group(const std::string& hierarchy) {
  const std::string dir = hierarchy + "/leftovers-test-" + std::to_string(getpid());
  return mkdir(dir.c_str(), 0755) == 0 ? dir : "";
}

// Removes `dir` and every group below it, deepest first.
void remove_groups(const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) remove_groups(it->path());
  }
  rmdir(dir.c_str());
}

// A process that waits to be killed (for 120 s at most), in no group yet.
pid_t sleeper() {
  const pid_t pid = fork();  // a raw fork: no program, only a process to put into a group
  if (pid == 0) {
    alarm(120);
    for (;;) pause();
  }
  return pid;
}

bool joins(pid_t pid, const std::string& group) {
  std::ofstream procs(group + "/cgroup.procs");
  procs << pid << std::flush;
  return static_cast<bool>(procs);
}

// Kills and reaps `pid`, then waits until `group` lists no process (for 60 s
// at most).
void kill_and_wait_empty(pid_t pid, const std::string& group) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!read_file(group + "/cgroup.procs").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The hierarchies of this machine where groups are made: this process's
// group in each of them.
std::vector<std::string> hierarchies() {
  return group_parents(read_file("/proc/self/cgroup"), read_file("/proc/self/mountinfo"));
}

TEST(Leftovers, AGroupIsRemovedOnlyWhenItsOwnerIsGoneAndNoProcessIsInIt) {
  if (geteuid() != 0) GTEST_SKIP() << "groups are made as root";
  int tried = 0;
  for (const std::string& hierarchy : hierarchies()) {
    const std::string parent = private_group(hierarchy);
    if (parent.empty()) continue;
    ++tried;
    SCOPED_TRACE(hierarchy);
    const std::string gone = parent + "/dbtable-grade-" + std::to_string(kGone);
    const std::string alive = parent + "/dbtable-grade-" + std::to_string(kLive);
    // Version 1 runs, a probe, and a version 2 parent with its runs.
    const std::vector<std::string> stale = {
        gone + "-1", gone + "-2",     parent + "/dbtable-grade-probe-" + std::to_string(kGone),
        gone,        gone + "/run-1", gone + "/run-2"};
    const std::vector<std::string> kept = {alive + "-1", alive, alive + "/run-1",
                                           parent + "/other-" + std::to_string(kGone)};
    const std::string busy = gone + "-3";
    bool made = true;
    for (const std::string& dir : stale) made = made && mkdir(dir.c_str(), 0755) == 0;
    for (const std::string& dir : kept) made = made && mkdir(dir.c_str(), 0755) == 0;
    made = made && mkdir(busy.c_str(), 0755) == 0;
    const pid_t inside = sleeper();
    ASSERT_GT(inside, 0);
    if (!made || !joins(inside, busy)) {
      kill(inside, SIGKILL);
      waitpid(inside, nullptr, 0);
      remove_groups(parent);
      ADD_FAILURE() << "cannot make the test's groups under " << parent;
      continue;
    }
    EXPECT_EQ(reclaim_groups({parent}, live), stale.size());
    for (const std::string& dir : stale) EXPECT_FALSE(fs::exists(dir)) << dir;
    for (const std::string& dir : kept) EXPECT_TRUE(fs::exists(dir)) << dir;
    EXPECT_TRUE(fs::exists(busy)) << "a process is in it";
    kill_and_wait_empty(inside, busy);
    EXPECT_EQ(reclaim_groups({parent}, live), 1U);
    EXPECT_FALSE(fs::exists(busy));
    remove_groups(parent);
  }
  if (tried == 0) GTEST_SKIP() << "no hierarchy where groups can be made";
}

TEST(Leftovers, TheMessageCountsWhatWasRemovedAndIsEmptyForNothing) {
  EXPECT_EQ(dbgrade::reclaimed_message({}), "");
  EXPECT_EQ(dbgrade::reclaimed_message({24, 1}),
            "dbtable-grade: removed 24 control groups and 1 scratch directory left by gradings "
            "that are gone\n");
  EXPECT_EQ(dbgrade::reclaimed_message({1, 0}),
            "dbtable-grade: removed 1 control group and 0 scratch directories left by gradings "
            "that are gone\n");
}

TEST(Leftovers, AnyLiveProcessOwnsWhatIsNamedAfterItAndAZombieIsGone) {
  const std::string root = fs::temp_directory_path().string();
  EXPECT_FALSE(dbgrade::is_live_grader(getpid(), root)) << "this process has made nothing yet";
  EXPECT_FALSE(dbgrade::is_live_grader(kGone, root));
  // This test's parent (ctest, a shell) is no dbtable-grade, but it is
  // live: the runner is also used by programs of other names (this test,
  // say), whose groups are empty an instant after they are made.
  EXPECT_TRUE(dbgrade::is_live_grader(getppid(), root));
  const pid_t child = fork();  // a raw fork: a zombie of this process's own, left unreaped
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is reaped, the child is a zombie.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  EXPECT_FALSE(dbgrade::is_live_grader(child, root));
  waitpid(child, nullptr, 0);
}

// A child that runs `setup`, then says so and waits to be killed (for 120 s
// at most).
template <typename Setup>
pid_t ready_child(Setup setup) {
  std::array<int, 2> ready{};
  if (pipe(ready.data()) != 0) return -1;
  const pid_t pid = fork();  // a raw fork: `setup` runs in the child, no program
  if (pid == 0) {
    alarm(120);
    setup();
    if (write(ready[1], "x", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  if (pid < 0 || read(ready[0], &byte, 1) != 1) {
    close(ready[0]);
    return -1;
  }
  close(ready[0]);
  return pid;
}

TEST(Leftovers, ALiveDbtableGradeOwnsItsGroupsUnderAnyName) {
  const TempDir root(fs::temp_directory_path());
  const TempDir elsewhere(fs::temp_directory_path());
  const std::string dir = root.path().string();
  const pid_t named = ready_child([] { prctl(PR_SET_NAME, "dbtable-grade"); });
  // A copy under another name, with the scratch directory it made.
  const pid_t renamed =
      ready_child([&dir] { static dbgrade::ScratchDir held = make_scratch_dir(dir); });
  ASSERT_GT(named, 0);
  ASSERT_GT(renamed, 0);
  EXPECT_TRUE(dbgrade::is_live_grader(named, dir));
  EXPECT_TRUE(dbgrade::is_live_grader(renamed, dir));
  // Where its scratch directory is not, it is live all the same.
  EXPECT_TRUE(dbgrade::is_live_grader(renamed, elsewhere.path().string()));
  for (const pid_t pid : {named, renamed}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Gone, its lock is free and its directory a leftover.
  EXPECT_FALSE(dbgrade::is_live_grader(renamed, dir));
  EXPECT_EQ(reclaim_scratch_dirs(dir, "", live), 1U);
}

}  // namespace
