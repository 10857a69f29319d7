#include "run/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/fd.h"

namespace dbgrade {

namespace {

std::atomic<TreeHook> g_hook{nullptr};

// How deep a walk goes with a descriptor open per level. A removal moves a
// directory found this deep up to the top and removes it from there; a
// change of owner leaves it, listed.
constexpr int kMaxDepth = 64;
// How often a removal goes over the top again: for the directories moved up,
// and for entries a process still running added meanwhile.
constexpr int kMaxPasses = 1000;
constexpr mode_t kOwnerAll = S_IRWXU;

std::string below(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

void call_hook(const std::string& path) {
  const TreeHook hook = g_hook.load();
  if (hook != nullptr) hook(path);
}

// The names in the directory `dir` (its descriptor stays open and
// unmoved); none when it cannot be read.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* stream = fdopendir(copy);
  if (stream == nullptr) {
    close(copy);
    return names;
  }
  rewinddir(stream);
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  return names;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory `name` below `dir`, opened without following a link, and
// only when it is still the directory `seen`: invalid otherwise.
Fd open_dir_at(int dir, const std::string& name, const struct stat& seen) {
  Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (sub.valid() && (fstat(sub.get(), &st) != 0 || !same_file(st, seen))) sub.reset();
  return sub;
}

// Gives a directory this process could not open (its owner took the right
// to read it away) back to its owner, through a descriptor that names the
// directory itself, never a path that could be swapped; then opens it.
Fd reopen_closed_dir(int dir, const std::string& name, const struct stat& seen) {
  const Fd path(openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!path.valid() || fstat(path.get(), &st) != 0 || !same_file(st, seen)) return {};
  // A descriptor's /proc link names the file it holds, whatever the path
  // now names.
  const std::string self = "/proc/self/fd/" + std::to_string(path.get());
  if (chmod(self.c_str(), kOwnerAll) != 0) return {};
  return open_dir_at(dir, name, seen);
}

// Opens the top of a walk: invalid with errno when it is no directory (or a
// link), or cannot be opened.
Fd open_top(const std::string& top) {
  return Fd(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

class Giver {
 public:
  Giver(uid_t uid, gid_t gid, dev_t dev, std::string top)
      : uid_(uid), gid_(gid), dev_(dev), top_(std::move(top)) {}

  // Gives everything below the open directory `dir`, at `rel` below the top.
  void walk(int dir, const std::string& rel, int depth) {
    for (const std::string& name : names_in(dir)) {
      const std::string path = below(rel, name);
      struct stat st {};
      if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        fail(path);
      }
      if (st.st_dev != dev_ || S_ISLNK(st.st_mode)) {
        walk_.unfollowed.push_back(path);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxDepth) {
          walk_.unfollowed.push_back(path);
          continue;
        }
        call_hook(top_ + "/" + path);
        const Fd sub = open_dir_at(dir, name, st);
        if (!sub.valid()) {
          walk_.unfollowed.push_back(path);  // swapped meanwhile, or gone
          continue;
        }
        if (fchown(sub.get(), uid_, gid_) != 0) fail(path);
        walk(sub.get(), path, depth + 1);
        continue;
      }
      give_file(dir, name, st, path);
    }
  }

  // Gives the file `name` of `dir`, seen as `seen`: a descriptor of the
  // very file looked at, so that no name swapped in meanwhile is followed.
  void give_file(int dir, const std::string& name, const struct stat& seen,
                 const std::string& path) {
    const Fd file(openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!file.valid() || fstat(file.get(), &st) != 0 || !same_file(st, seen) ||
        S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || st.st_nlink > 1) {
      walk_.unfollowed.push_back(path);
      return;
    }
    if (fchownat(file.get(), "", uid_, gid_, AT_EMPTY_PATH) != 0) fail(path);
  }

  [[noreturn]] void fail(const std::string& path) const {
    throw std::runtime_error("cannot give " + below(top_, path) + " to uid " +
                             std::to_string(uid_) + ": " + std::strerror(errno));
  }

  TreeWalk& result() { return walk_; }

 private:
  uid_t uid_;
  gid_t gid_;
  dev_t dev_;
  std::string top_;
  TreeWalk walk_;
};

class Remover {
 public:
  Remover(int top, dev_t dev, std::string top_path)
      : top_(top), dev_(dev), top_path_(std::move(top_path)) {}

  // Empties the open directory `dir`; returns whether it is empty.
  bool empty(int dir, const std::string& rel, int depth) {
    bool emptied = true;
    for (const std::string& name : names_in(dir)) {
      if (!remove_entry(dir, name, below(rel, name), depth)) emptied = false;
    }
    return emptied;
  }

  // How many directories were moved up to the top to be removed from there.
  [[nodiscard]] unsigned moved() const { return moved_; }

 private:
  bool remove_entry(int dir, const std::string& name, const std::string& path, int depth) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
      // A link is removed as a link; a directory swapped in for the file
      // meanwhile is met on the next pass.
      return unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    if (st.st_dev != dev_) return false;  // something mounted here: never entered
    if (depth >= kMaxDepth) return move_up(dir, name);
    call_hook(top_path_ + "/" + path);
    Fd sub = open_dir_at(dir, name, st);
    if (!sub.valid() && errno == EACCES) sub = reopen_closed_dir(dir, name, st);
    if (!sub.valid()) return false;  // swapped for a link meanwhile: the next pass
    struct stat own {};
    if (fstat(sub.get(), &own) == 0 && (own.st_mode & kOwnerAll) != kOwnerAll) {
      fchmod(sub.get(), own.st_mode | kOwnerAll);
    }
    const bool emptied = empty(sub.get(), path, depth + 1);
    return emptied && (unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
  }

  // Moves the directory `name` of `dir` up to the top, under a name no
  // entry has; the next pass removes it there.
  bool move_up(int dir, const std::string& name) {
    for (;;) {
      const std::string to = ".deep-" + std::to_string(next_++);
      if (renameat2(dir, name.c_str(), top_, to.c_str(), RENAME_NOREPLACE) == 0) {
        ++moved_;
        return false;
      }
      if (errno != EEXIST) return false;
    }
  }

  int top_;
  dev_t dev_;
  std::string top_path_;
  unsigned long next_ = 0;
  unsigned moved_ = 0;
};

}  // namespace

void set_tree_hook(TreeHook hook) {
  g_hook = hook;
}

TreeWalk give_tree(const std::string& top, uid_t uid, gid_t gid) {
  const Fd dir = open_top(top);
  if (!dir.valid()) {
    if (errno != ENOTDIR && errno != ELOOP) {
      throw std::runtime_error("cannot give " + top + " to uid " + std::to_string(uid) + ": " +
                               std::strerror(errno));
    }
    // A file, or a link: given as a file is, or left.
    const Fd file(open(top.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!file.valid() || fstat(file.get(), &st) != 0) {
      throw std::runtime_error("cannot give " + top + " to uid " + std::to_string(uid) + ": " +
                               std::strerror(errno));
    }
    Giver giver(uid, gid, st.st_dev, top);
    if (S_ISLNK(st.st_mode) || st.st_nlink > 1) {
      giver.result().unfollowed.emplace_back();
    } else if (fchownat(file.get(), "", uid, gid, AT_EMPTY_PATH) != 0) {
      giver.fail("");
    }
    return std::move(giver.result());
  }
  struct stat st {};
  if (fstat(dir.get(), &st) != 0 || fchown(dir.get(), uid, gid) != 0) {
    throw std::runtime_error("cannot give " + top + " to uid " + std::to_string(uid) + ": " +
                             std::strerror(errno));
  }
  Giver giver(uid, gid, st.st_dev, top);
  giver.walk(dir.get(), "", 0);
  return std::move(giver.result());
}

bool remove_box_tree(const std::string& top) {
  Fd dir = open_top(top);
  if (!dir.valid() && errno == EACCES) {
    // Its owner took the right to read it away.
    const Fd path(open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::string self = path.valid() ? "/proc/self/fd/" + std::to_string(path.get()) : "";
    if (path.valid() && chmod(self.c_str(), kOwnerAll) == 0) dir = open_top(top);
  }
  if (!dir.valid()) {
    if (errno == ENOENT) return true;
    // A file or a link in the tree's place: removed as such.
    if (errno == ENOTDIR || errno == ELOOP) return unlink(top.c_str()) == 0 || errno == ENOENT;
    return false;
  }
  struct stat st {};
  if (fstat(dir.get(), &st) != 0) return false;
  if ((st.st_mode & kOwnerAll) != kOwnerAll) fchmod(dir.get(), st.st_mode | kOwnerAll);
  Remover remover(dir.get(), st.st_dev, top);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const unsigned moved = remover.moved();
    if (remover.empty(dir.get(), "", 0)) break;
    // Nothing moved up and still not empty: what is left cannot be removed.
    if (remover.moved() == moved && pass > 0) break;
  }
  return rmdir(top.c_str()) == 0 || errno == ENOENT;
}

}  // namespace dbgrade
