#include "run/sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace dbgrade {

namespace {

constexpr size_t kReadChunk = 4096;      // bytes of standard error read at a time
constexpr size_t kMaxLinkTarget = 4096;  // PATH_MAX on Linux, the terminating null included

bool is_executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Runs `argv` with standard input and output on /dev/null and returns its
// exit status (-1 if it could not run or was killed); its standard error
// goes to `errors`.
int run_quietly(const std::vector<std::string>& argv, std::string& errors) {
  std::array<int, 2> err_pipe{};
  if (pipe2(err_pipe.data(), O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(err_pipe[0]);
    return -1;
  }
  std::array<char, kReadChunk> buf{};
  for (ssize_t n; (n = read(err_pipe[0], buf.data(), buf.size())) > 0;) {
    errors.append(buf.data(), static_cast<size_t>(n));
  }
  close(err_pipe[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line of `text`, for a one-line notice.
std::string first_line(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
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

Sandbox Sandbox::detect(bool disabled, std::string& notice) {
  notice.clear();
  if (disabled) return {};
  const std::string bwrap = find_program("bwrap");
  if (bwrap.empty()) {
    notice =
        "bubblewrap (bwrap) is not installed; running without a sandbox, with the limits alone";
    return {};
  }
  // A program of the system's own directories, which the sandbox shows.
  const std::string true_program =
      access("/usr/bin/true", X_OK) == 0 ? "/usr/bin/true" : "/bin/true";
  std::string errors;
  // A bubblewrap older than 0.10 does not size a tmpfs: try with, then
  // without.
  for (const bool sized : {true, false}) {
    errors.clear();
    Sandbox candidate(bwrap, sized);
    const std::vector<std::string> probe = candidate.wrap({true_program}, {}, 1U << 20U);
    if (run_quietly(probe, errors) == 0) return candidate;
  }
  notice = "bubblewrap cannot make a sandbox here (" + first_line(errors) +
           "); running without a sandbox, with the limits alone";
  return {};
}

std::vector<std::string> Sandbox::wrap(const std::vector<std::string>& command,
                                       const std::vector<Mount>& mounts, uint64_t tmp_bytes) const {
  if (!active()) return command;
  std::vector<std::string> args = {
      bwrap_, "--die-with-parent", "--new-session", "--unshare-all", "--cap-drop",
      "ALL",  "--ro-bind",         "/usr",          "/usr"};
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
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev"});
  if (sized_tmp_) args.insert(args.end(), {"--size", std::to_string(tmp_bytes)});
  args.insert(args.end(), {"--tmpfs", "/tmp"});
  for (const Mount& mount : mounts) {
    if (mount.host.empty()) {
      // Read-only, so that it can hold nothing either.
      args.insert(args.end(), {"--tmpfs", mount.inside, "--remount-ro", mount.inside});
      continue;
    }
    args.insert(args.end(), {mount.writable ? "--bind" : "--ro-bind", mount.host, mount.inside});
  }
  // The root that holds the mount points is made read-only last, so that
  // nothing can be written beside them.
  args.insert(args.end(), {"--remount-ro", "/", "--chdir", "/tmp", "--"});
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace dbgrade
