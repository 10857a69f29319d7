#include "run/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace dbgrade {

namespace {

constexpr size_t kMaxLinkTarget = 4096;  // PATH_MAX on Linux, the terminating null included

bool is_executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // The directory, then `program` in it.
    std::string candidate = end > start ? dirs.substr(start, end - start) : ".";
    candidate += '/';
    candidate += program;
    if (is_executable(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

std::vector<std::string> Sandbox::wrap(const std::vector<std::string>& command,
                                       const std::vector<Mount>& mounts, uint64_t tmp_bytes,
                                       int seccomp_fd) const {
  if (!active()) return command;
  // dbtable-grade-run is the namespace's process 1, which no process of
  // the box can kill; a user namespace of its own, even for root.
  std::vector<std::string> args = {
      bwrap_,       "--die-with-parent", "--new-session", "--unshare-all", "--unshare-user",
      "--as-pid-1", "--cap-drop",        "ALL",           "--ro-bind",     "/usr",
      "/usr"};
  if (no_nested_userns_) args.emplace_back("--disable-userns");
  // Merged-/usr systems have these as links into /usr; others as
  // directories of their own.
  for (const char* dir : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat st {};
    if (lstat(dir, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      std::array<char, kMaxLinkTarget> target{};
      const ssize_t n = readlink(dir, target.data(), target.size() - 1);
      if (n <= 0) continue;
      args.insert(args.end(),
                  {"--symlink", std::string(target.data(), static_cast<size_t>(n)), dir});
    } else if (S_ISDIR(st.st_mode)) {
      args.insert(args.end(), {"--ro-bind", dir, dir});
    }
  }
  // Of /etc, only the loader's cache and the alternatives that /usr/bin/c++
  // and its kind link through: no passwords, keys or host configuration.
  for (const char* entry :
       {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives"}) {
    args.insert(args.end(), {"--ro-bind-try", entry, entry});
  }
  // /proc/sys read-only over the new /proc: no kernel setting can be
  // changed from inside. /dev read-only: its devices work, but nothing can
  // be stored there, so there is no /dev/shm to fill.
  args.insert(args.end(), {"--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys", "--dev",
                           "/dev", "--remount-ro", "/dev"});
  if (sized_tmp_ && tmp_bytes > 0) args.insert(args.end(), {"--size", std::to_string(tmp_bytes)});
  args.insert(args.end(), {"--tmpfs", "/tmp"});
  for (const Mount& mount : mounts) {
    if (mount.host.empty()) {
      // Read-only, so that it can hold nothing either.
      args.insert(args.end(), {"--tmpfs", mount.inside, "--remount-ro", mount.inside});
      continue;
    }
    args.insert(args.end(), {mount.writable ? "--bind" : "--ro-bind", mount.host, mount.inside});
  }
  if (seccomp_fd >= 0) args.insert(args.end(), {"--seccomp", std::to_string(seccomp_fd)});
  // The root that holds the mount points is made read-only last, so that
  // nothing can be written beside them.
  args.insert(args.end(), {"--remount-ro", "/", "--chdir", "/tmp", "--"});
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace dbgrade
