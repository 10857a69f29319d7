// What a box leaves behind must not reach outside it: the walks over the
// files it wrote (giving them back, removing them), the processes it left
// under its uid, a descriptor it was to be given and was not. Every program
// run here is bounded by its limits or its own timeout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "run/identity.h"
#include "run/process.h"
#include "run/tree.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::Outcome;

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  dbgrade::remove_box_tree(dir.string());
  fs::create_directories(dir);
  return dir;
}

uid_t owner_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// The directory the hook swaps for a link to `g_swap_to` when a walk is
// about to open it, once.
std::string g_swap_at;
std::string g_swap_to;

void swap_for_link(const std::string& dir) {
  if (g_swap_at.empty() || dir != g_swap_at) return;
  g_swap_at.clear();
  ASSERT_EQ(rename(dir.c_str(), (dir + ".moved").c_str()), 0);
  ASSERT_EQ(symlink(g_swap_to.c_str(), dir.c_str()), 0);
}

// A tree with a directory and a file, beside a directory outside it that
// a box would like to own or remove.
struct Fixture {
  fs::path top;
  fs::path outside;
};

Fixture make_tree(const std::string& name) {
  const fs::path dir = fresh_dir(name);
  Fixture f{dir / "tree", dir / "outside"};
  fs::create_directories(f.top / "sub");
  std::ofstream(f.top / "sub" / "file") << "the box's\n";
  fs::create_directories(f.outside);
  std::ofstream(f.outside / "secret") << "not the box's\n";
  return f;
}

TEST(TreeWalks, NeverFollowALinkOutOfTheTree) {
  struct Case {
    const char* label;
    void (*plant)(const Fixture& f);
    const char* unfollowed;  // what the walk lists, below the top
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a directory outside",
       [](const Fixture& f) { fs::create_directory_symlink(f.outside, f.top / "sub" / "out"); },
       "sub/out"},
      {"a symbolic link to a file outside",
       [](const Fixture& f) { fs::create_symlink(f.outside / "secret", f.top / "secret"); },
       "secret"},
      {"a second name of a file outside",
       [](const Fixture& f) { fs::create_hard_link(f.outside / "secret", f.top / "secret"); },
       "secret"},
      {"a directory swapped for a link as the walk is about to enter it",
       [](const Fixture& f) {
         g_swap_at = (f.top / "sub").string();
         g_swap_to = f.outside.string();
       },
       "sub"},
  };
  const bool root = geteuid() == 0;
  constexpr uid_t kBox = 70400;
  dbgrade::set_tree_hook(swap_for_link);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Fixture f = make_tree("tree-walk");
    c.plant(f);
    if (root) {
      const dbgrade::TreeWalk given = dbgrade::give_tree(f.top.string(), kBox, kBox);
      EXPECT_EQ(owner_of(f.outside), 0U);
      EXPECT_EQ(owner_of(f.outside / "secret"), 0U);
      EXPECT_EQ(owner_of(f.top), kBox);
      EXPECT_NE(std::find(given.unfollowed.begin(), given.unfollowed.end(), c.unfollowed),
                given.unfollowed.end());
      // And back, as after a run.
      static_cast<void>(dbgrade::give_tree(f.top.string(), 0, 0));
      EXPECT_EQ(owner_of(f.top), 0U);
    }
    if (fs::is_symlink(f.top / "sub")) {
      // Swapped by the walks above: the removal meets the same swap.
      fs::remove(f.top / "sub");
      fs::rename(f.top / "sub.moved", f.top / "sub");
      g_swap_at = (f.top / "sub").string();
    }
    EXPECT_TRUE(dbgrade::remove_box_tree(f.top.string()));
    EXPECT_FALSE(fs::exists(f.top));
    EXPECT_TRUE(fs::exists(f.outside / "secret"));
    g_swap_at.clear();
    fs::remove_all(f.top.parent_path());
  }
  dbgrade::set_tree_hook(nullptr);
}

TEST(ABoxsFiles, AreGivenBackWithoutFollowingTheLinksItLeftAndTheLinksAreCounted) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: boxes keep this uid";
  const fs::path dir = fresh_dir("box-links");
  fs::permissions(dir, fs::perms::all);
  const fs::path scratch = dir / "scratch";
  fs::create_directories(scratch);
  const fs::path outside = dir / "outside";
  std::ofstream(outside) << "the grader's\n";
  const dbgrade::Runner runner(dbgrade::Sandbox(), GRADE_SUPERVISOR, dbgrade::Cgroups(),
                               std::make_shared<dbgrade::UidPool>(70310, 1, ""));
  dbgrade::Request request;
  request.command = {"/bin/sh", "-c",
                     "ln -s " + outside.string() + " file && mkdir sub && ln -s / sub/up"};
  request.scratch = scratch.string();
  request.box_owned = {scratch.string()};
  request.limits.timeout_seconds = 10;
  request.limits.cpu_seconds = 10;
  request.limits.output_bytes = 4096;
  request.limits.error_bytes = 4096;
  testing::internal::CaptureStderr();
  const Outcome outcome = runner.run(std::move(request));
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(outcome.end, Outcome::End::kExited) << outcome.error << outcome.err;
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  std::vector<std::string> unfollowed = outcome.unfollowed;
  std::sort(unfollowed.begin(), unfollowed.end());
  EXPECT_EQ(unfollowed, (std::vector<std::string>{(scratch / "file").string(),
                                                  (scratch / "sub" / "up").string()}));
  EXPECT_NE(said.find("a box left 2 links in its files; none was followed"), std::string::npos)
      << said;
  // Given back: what the box made is this process's again, and what its
  // links lead to was never the box's.
  EXPECT_EQ(owner_of(scratch / "sub"), 0U);
  EXPECT_EQ(owner_of(outside), 0U);
  EXPECT_EQ(owner_of("/"), 0U);
  EXPECT_TRUE(dbgrade::remove_box_tree(scratch.string()));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove_all(dir);
}

TEST(TreeWalks, RemoveATreeDeeperThanTheirDescriptorsAndClosedToItsOwner) {
  const fs::path dir = fresh_dir("tree-deep");
  const fs::path top = dir / "tree";
  fs::create_directories(top);
  constexpr int kDepth = 300;
  dbgrade::Fd at(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(at.get(), "d", 0700), 0);
    at = dbgrade::Fd(openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.valid());
  }
  ASSERT_EQ(symlinkat("/", at.get(), "root"), 0);
  // Closed to everyone, its owner too, halfway down and at the top.
  ASSERT_EQ(mkdirat(at.get(), "closed", 0700), 0);
  ASSERT_EQ(fchmodat(at.get(), "closed", 0, 0), 0);
  at.reset();
  ASSERT_EQ(chmod(top.c_str(), 0), 0);
  EXPECT_TRUE(dbgrade::remove_box_tree(top.string()));
  EXPECT_FALSE(fs::exists(top));
  EXPECT_TRUE(fs::exists("/"));
  fs::remove_all(dir);
}

TEST(ABox, ThatCannotBeGivenOneOfItsDescriptorsNeverStarts) {
  // Every number from the first the child moves descriptors to up to the
  // limit is taken but one, which the child's own report takes: the first
  // descriptor it must place finds no room.
  const fs::path dir = fresh_dir("box-fd");
  rlimit kept{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &kept), 0);
  constexpr int kFirstHigh = 64;
  constexpr int kLimit = kFirstHigh + 16;
  ASSERT_GE(kept.rlim_cur, static_cast<rlim_t>(kLimit));
  std::vector<dbgrade::Fd> taken;
  for (int fd = kFirstHigh + 1; fd < kLimit; ++fd) {
    ASSERT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is open already";
    taken.emplace_back(dup2(STDIN_FILENO, fd));
  }
  ASSERT_EQ(fcntl(kFirstHigh, F_GETFD), -1);
  rlimit lowered = kept;
  lowered.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const dbgrade::Runner runner(dbgrade::Sandbox(), GRADE_SUPERVISOR);
  dbgrade::Request request;
  request.command = {"/bin/sh", "-c", "touch started"};
  request.scratch = dir.string();
  request.limits.timeout_seconds = 10;
  request.limits.cpu_seconds = 10;
  request.limits.output_bytes = 4096;
  request.limits.error_bytes = 4096;
  const Outcome outcome = runner.run(std::move(request));

  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &kept), 0);
  taken.clear();
  EXPECT_EQ(outcome.end, Outcome::End::kError);
  EXPECT_NE(outcome.error.find("cannot give the box its descriptor"), std::string::npos)
      << outcome.error;
  EXPECT_TRUE(outcome.start_retries.empty());
  EXPECT_FALSE(fs::exists(dir / "started"));
  fs::remove_all(dir);
}

// A process of `uid` that outlived its box: an orphan (so that, killed, it
// is reaped by someone else), ending by itself after `seconds` at the
// latest. Returns its pid; -1 when it cannot be made.
pid_t leave_process_under(uid_t uid, unsigned seconds) {
  dbgrade::Pipe report = dbgrade::make_pipe();
  const pid_t middle = fork();
  if (middle < 0) return -1;
  if (middle == 0) {
    const pid_t left = fork();
    if (left == 0) {
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
      alarm(seconds);
      for (;;) pause();
    }
    [[maybe_unused]] const ssize_t n = write(report.write.get(), &left, sizeof left);
    _exit(0);
  }
  report.write.reset();
  pid_t left = -1;
  if (read(report.read.get(), &left, sizeof left) != sizeof left) left = -1;
  int status = 0;
  waitpid(middle, &status, 0);
  return left;
}

TEST(ABoxUid, IsLentOnlyOnceTheProcessesLeftUnderItAreKilled) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: boxes keep this uid";
  // A uid of this test process's own: the same test run at once elsewhere
  // on the machine leaves its processes under another.
  constexpr uid_t kFirstUid = 71000;
  constexpr uid_t kUids = 20000;
  const uid_t kUid = kFirstUid + static_cast<uid_t>(getpid()) % kUids;
  const fs::path dir = fresh_dir("uid-leftover");
  fs::permissions(dir, fs::perms::all);
  const pid_t left = leave_process_under(kUid, 30);
  ASSERT_GT(left, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dbgrade::processes_under(kUid) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(dbgrade::processes_under(kUid), 1U);

  // No control groups: nothing but the uid ties the leftover to the box.
  const dbgrade::Runner runner(dbgrade::Sandbox(), GRADE_SUPERVISOR, dbgrade::Cgroups(),
                               std::make_shared<dbgrade::UidPool>(kUid, 1, "", true));
  dbgrade::Request request;
  const std::string pid = std::to_string(left);
  // Met when its process is there and not a zombie (which its parent,
  // whoever that is now, has still to reap).
  request.command = {"/bin/sh", "-c",
                     "id -u; state=$(cut -d' ' -f3 /proc/" + pid +
                         "/stat 2>/dev/null); if [ -n \"$state\" ] && [ \"$state\" != Z ]; "
                         "then echo met; else echo alone; fi"};
  request.scratch = dir.string();
  request.limits.timeout_seconds = 10;
  request.limits.cpu_seconds = 10;
  request.limits.output_bytes = 4096;
  request.limits.error_bytes = 4096;
  testing::internal::CaptureStderr();
  const Outcome outcome = runner.run(std::move(request));
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_EQ(outcome.end, Outcome::End::kExited) << outcome.error << outcome.err;
  EXPECT_EQ(outcome.out, std::to_string(kUid) + "\nalone\n");
  EXPECT_NE(said.find("1 process left under box uid " + std::to_string(kUid) + ", killed"),
            std::string::npos)
      << said;
  EXPECT_EQ(dbgrade::processes_under(kUid), 0U);
  fs::remove_all(dir);
}

}  // namespace
