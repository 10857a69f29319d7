#include "run/leftovers.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "run/cgroup.h"
#include "run/tree.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "dbtable-grade-";
constexpr const char* kProbe = "probe-";
constexpr const char* kRunChild = "run-";
constexpr const char* kLockFile = "lock";
constexpr const char* kProgram = "dbtable-grade";
constexpr size_t kMaxPidDigits = 10;
constexpr size_t kTemplateChars = 6;  // the XXXXXX of mkdtemp
constexpr long kDecimal = 10;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `dir` + "/" + `name`.
std::string below(const std::string& dir, const std::string& name) {
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The pid written at `at` of `text` in decimal, without a leading zero, up to
// the first byte that is not a digit (`end`); 0 when there is none.
pid_t pid_at(const std::string& text, size_t at, size_t& end) {
  end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
  if (end == at || end - at > kMaxPidDigits || text[at] == '0') return 0;
  const long long value = std::strtoll(text.substr(at, end - at).c_str(), nullptr, kDecimal);
  return value > INT_MAX ? 0 : static_cast<pid_t>(value);
}

// Whether `text` from `at` on is a number and nothing else.
bool number_to_end(const std::string& text, size_t at) {
  size_t end = 0;
  return pid_at(text, at, end) > 0 && end == text.size();
}

// A directory (not a link) of this user's.
bool own_directory(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Whether no process is in the group `dir`; false when that cannot be read.
bool no_process_in(const std::string& dir) {
  std::ifstream in(dir + "/cgroup.procs");
  if (!in) return false;
  std::string word;
  return !(in >> word);
}

// The names of the entries of `dir`; none when it cannot be read.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Removes the empty group `dir`; true when it is gone.
bool remove_group(const std::string& dir) {
  return no_process_in(dir) && rmdir(dir.c_str()) == 0;
}

// What /proc says of `pid`.
enum class Process { kGone, kGrader, kOther };

Process process_of(pid_t pid) {
  // "PID (COMM) STATE ...", where COMM may itself hold parentheses.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 2 >= stat.size()) {
    return Process::kGone;
  }
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return Process::kGone;
  return stat.substr(open + 1, close - open - 1) == kProgram ? Process::kGrader : Process::kOther;
}

}  // namespace

std::string scratch_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

ScratchDir make_scratch_dir(const std::string& root) {
  std::string path = root + "/" + kPrefix + std::to_string(getpid()) + ".XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch directory under " + root + ": " +
                             std::strerror(errno));
  }
  // Locked under another name first: another grading that finds "lock"
  // cannot take it between its making and its locking.
  const std::string fresh = path + "/" + kLockFile + ".new";
  Fd lock(
      open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!lock.valid() || flock(lock.get(), LOCK_EX) != 0 ||
      rename(fresh.c_str(), (path + "/" + kLockFile).c_str()) != 0) {
    const std::string why = std::strerror(errno);
    remove_box_tree(path);
    throw std::runtime_error("cannot lock the scratch directory " + path + ": " + why);
  }
  return {path, std::move(lock)};
}

pid_t group_owner(const std::string& name) {
  if (!starts_with(name, kPrefix)) return 0;
  const size_t at = std::strlen(kPrefix);
  size_t end = 0;
  if (starts_with(name.substr(at), kProbe)) {
    const size_t number = at + std::strlen(kProbe);
    return number_to_end(name, number) ? pid_at(name, number, end) : 0;
  }
  const pid_t pid = pid_at(name, at, end);
  if (pid == 0) return 0;
  // "dbtable-grade-PID" (v2) or "dbtable-grade-PID-N" (v1).
  if (end == name.size()) return pid;
  return name[end] == '-' && number_to_end(name, end + 1) ? pid : 0;
}

pid_t scratch_owner(const std::string& name) {
  if (!starts_with(name, kPrefix)) return 0;
  size_t end = 0;
  const pid_t pid = pid_at(name, std::strlen(kPrefix), end);
  if (pid == 0 || end + 1 + kTemplateChars != name.size() || name[end] != '.') return 0;
  for (size_t i = end + 1; i < name.size(); ++i) {
    if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) return 0;
  }
  return pid;
}

std::vector<std::string> group_parents(const std::string& proc_cgroup,
                                       const std::string& mountinfo) {
  const auto own = parse_proc_cgroup(proc_cgroup);
  const auto mounts = parse_cgroup_mounts(mountinfo);
  std::vector<std::string> parents;
  const auto add = [&parents](const std::string& dir) {
    for (const std::string& p : parents) {
      if (p == dir) return;
    }
    parents.push_back(dir);
  };
  for (const char* controller : {"memory", "pids", "cpuacct"}) {
    const auto mount = mounts.find(controller);
    const auto group = own.find(controller);
    if (mount != mounts.end() && group != own.end()) {
      add(mount->second + (group->second == "/" ? "" : group->second));
    }
  }
  const auto mount = mounts.find("");
  const auto group = own.find("");
  if (mount != mounts.end() && group != own.end()) {
    for (std::string path = group->second; !path.empty() && path != "/";
         path = path.substr(0, path.rfind('/'))) {
      add(mount->second + path);
    }
    add(mount->second);
  }
  return parents;
}

bool is_live_grader(pid_t pid, const std::string& root) {
  if (pid == getpid()) return false;
  // Any live process of that pid keeps what is named after it: the runner
  // is also used by programs under other names (tests, benchmarks, a
  // renamed copy), and a group made an instant ago is still empty. A pid
  // taken again by another program only delays the reclaim until it ends.
  static_cast<void>(root);
  return process_of(pid) != Process::kGone;
}

size_t reclaim_groups(const std::vector<std::string>& parents,
                      const std::function<bool(pid_t)>& live) {
  std::map<pid_t, bool> known;  // pid -> live, asked once per pid
  const auto gone = [&](pid_t pid) {
    auto found = known.find(pid);
    if (found == known.end()) found = known.emplace(pid, live(pid)).first;
    return !found->second;
  };
  size_t removed = 0;
  for (const std::string& parent : parents) {
    for (const std::string& name : entries_of(parent)) {
      const pid_t pid = group_owner(name);
      const std::string dir = below(parent, name);
      if (pid == 0 || !own_directory(dir) || !gone(pid)) continue;
      for (const std::string& child : entries_of(dir)) {
        const std::string child_dir = below(dir, child);
        if (starts_with(child, kRunChild) && number_to_end(child, std::strlen(kRunChild)) &&
            own_directory(child_dir) && remove_group(child_dir)) {
          ++removed;
        }
      }
      if (remove_group(dir)) ++removed;
    }
  }
  return removed;
}

size_t reclaim_scratch_dirs(const std::string& root, const std::string& own,
                            const std::function<bool(pid_t)>& live) {
  size_t removed = 0;
  for (const std::string& name : entries_of(root)) {
    const pid_t pid = scratch_owner(name);
    const std::string dir = below(root, name);
    if (pid == 0 || dir == own || !own_directory(dir)) continue;
    // Held while the directory is removed, so that no other grading takes
    // it for its own leftover meanwhile.
    const Fd lock(open(below(dir, kLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.valid()) {
      if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    } else if (errno != ENOENT || live(pid)) {
      // No lock yet: a grading that is starting, or one killed before it
      // took it.
      continue;
    }
    if (remove_box_tree(dir)) ++removed;
  }
  return removed;
}

Reclaimed reclaim_leftovers(const std::string& own_scratch) {
  const std::string root = scratch_root();
  const auto live = [&root](pid_t pid) { return is_live_grader(pid, root); };
  Reclaimed reclaimed;
  reclaimed.groups = reclaim_groups(
      group_parents(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo")), live);
  reclaimed.scratch_dirs = reclaim_scratch_dirs(root, own_scratch, live);
  return reclaimed;
}

std::string reclaimed_message(const Reclaimed& reclaimed) {
  if (reclaimed.groups == 0 && reclaimed.scratch_dirs == 0) return "";
  return "dbtable-grade: removed " + std::to_string(reclaimed.groups) +
         (reclaimed.groups == 1 ? " control group and " : " control groups and ") +
         std::to_string(reclaimed.scratch_dirs) +
         (reclaimed.scratch_dirs == 1 ? " scratch directory" : " scratch directories") +
         " left by gradings that are gone\n";
}

}  // namespace dbgrade
