// What a box leaves behind must not reach outside it: the walks over the
// files it wrote (giving them back, removing them), the processes it left
// under its uid, a descriptor it was to be given and was not. Every program
// run here is bounded by its limits or its own timeout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "run/process.h"
#include "run/tree.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::Outcome;

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  dbgrade::remove_tree(dir.string());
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
    EXPECT_TRUE(dbgrade::remove_tree(f.top.string()));
    EXPECT_FALSE(fs::exists(f.top));
    EXPECT_TRUE(fs::exists(f.outside / "secret"));
    g_swap_at.clear();
    fs::remove_all(f.top.parent_path());
  }
  dbgrade::set_tree_hook(nullptr);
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
  EXPECT_TRUE(dbgrade::remove_tree(top.string()));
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

}  // namespace
