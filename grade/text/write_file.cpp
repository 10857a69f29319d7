#include "text/write_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbgrade {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0644;  // less the umask
constexpr mode_t kFolderMode = 0755;
// How deep remove_tree descends: far below what the program writes, and a
// bound on what a planted tree can make it do.
constexpr int kMaxRemoveDepth = 64;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

// The component `name` of `dir`, a folder, opened without following a link.
Fd open_below(int dir, const std::string& name) {
  return Fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Empties the open folder `dir` (found at `shown`) and everything below it.
void empty_folder(int dir, const fs::path& shown, int depth) {
  if (depth > kMaxRemoveDepth) fail("remove", shown, ELOOP);
  Fd listed(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!listed.valid()) fail("remove", shown, errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(fdopendir(listed.get()), closedir);
  if (entries == nullptr) fail("remove", shown, errno);
  (void)listed.release();  // closedir closes it
  std::vector<std::string> names;
  for (dirent* e; (e = readdir(entries.get())) != nullptr;) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) fail("remove", shown / name, errno);
    const Fd sub = open_below(dir, name);
    if (!sub.valid()) fail("remove", shown / name, errno);
    empty_folder(sub.get(), shown / name, depth + 1);
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      fail("remove", shown / name, errno);
    }
  }
}

}  // namespace

Fd open_folder_nofollow(const fs::path& dir, bool make) {
  const fs::path path = dir.lexically_normal();
  Fd at(open(path.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) fail("open", path, errno);
  for (const fs::path& part : path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    Fd next = open_below(at.get(), name);
    if (!next.valid() && errno == ENOENT && make) {
      if (mkdirat(at.get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        fail("make", path, errno);
      }
      next = open_below(at.get(), name);
    }
    if (!next.valid()) {
      const int error = errno;
      struct stat st {};
      if (fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        throw std::runtime_error("cannot write into " + path.string() + ": " + name +
                                 " is a link, which is not followed");
      }
      fail("open", path, error);
    }
    at = std::move(next);
  }
  return at;
}

void write_file(const fs::path& path, std::string_view content) {
  const fs::path full = path.lexically_normal();
  const std::string name = full.filename().string();
  if (name.empty() || name == "." || name == "..") fail("write", path, EISDIR);
  const Fd dir = open_folder_nofollow(full.parent_path().empty() ? "." : full.parent_path());
  const std::string part = name + ".part";
  Fd out;
  // A PATH.part left by a grading cut short, or planted, is removed (not
  // followed) and the file made anew; once, so that a race is an error.
  for (int attempt = 0; attempt < 2 && !out.valid(); ++attempt) {
    out = Fd(openat(dir.get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kFileMode));
    if (!out.valid() && errno == EEXIST && attempt == 0) unlinkat(dir.get(), part.c_str(), 0);
  }
  if (!out.valid()) fail("write", path, errno);
  bool ok = write_all(out.get(), content.data(), content.size());
  int error = errno;
  if (close(out.release()) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && renameat(dir.get(), part.c_str(), dir.get(), name.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlinkat(dir.get(), part.c_str(), 0);
    fail("write", path, error);
  }
}

void make_folders(const fs::path& dir) {
  (void)open_folder_nofollow(dir, true);
}

void remove_tree(const fs::path& path) {
  const fs::path full = path.lexically_normal();
  const std::string name = full.filename().string();
  if (name.empty() || name == "." || name == "..") fail("remove", path, EINVAL);
  Fd dir;
  try {
    dir = open_folder_nofollow(full.parent_path().empty() ? "." : full.parent_path());
  } catch (const std::runtime_error&) {
    // Nothing there to remove: a missing folder above it. A link above it
    // is not followed, and what lies through it is not this path.
    struct stat st {};
    if (lstat(full.parent_path().empty() ? "." : full.parent_path().c_str(), &st) != 0 &&
        errno == ENOENT) {
      return;
    }
    throw;
  }
  if (unlinkat(dir.get(), name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (errno != EISDIR && errno != EPERM) fail("remove", path, errno);
  const Fd sub = open_below(dir.get(), name);
  if (!sub.valid()) fail("remove", path, errno);
  empty_folder(sub.get(), full, 1);
  if (unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    fail("remove", path, errno);
  }
}

}  // namespace dbgrade
