#include "run/cgroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/fd.h"

namespace dbgrade {

namespace {

using Clock = std::chrono::steady_clock;

constexpr mode_t kGroupMode = 0755;
// How long the processes of a group have to be gone, and how often it is
// looked at meanwhile.
constexpr std::chrono::milliseconds kKillFor{2000};
constexpr std::chrono::milliseconds kKillSlice{5};
constexpr uint64_t kNsPerUs = 1000;
// Fields of a line of /proc/self/mountinfo: the root of the mount and its
// mount point, and after the "-" separator the super block's options.
constexpr size_t kRootField = 3;
constexpr size_t kPointField = 4;
constexpr size_t kSuperOptions = 3;
constexpr int kDecimal = 10;

std::string read_text(const std::string& path) {
  std::string text;
  if (!read_file(path, text)) text.clear();
  return text;
}

// Writes `value` to the control file `path`; false with errno on failure.
bool write_control(const std::string& path, const std::string& value) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  const ssize_t n = write(fd.get(), value.data(), value.size());
  const int saved = errno;
  fd.reset();
  errno = saved;
  return n == static_cast<ssize_t>(value.size());
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  return parts;
}

// The pids listed in a cgroup.procs file.
std::vector<pid_t> procs_of(const std::string& dir) {
  std::vector<pid_t> pids;
  std::istringstream in(read_text(dir + "/cgroup.procs"));
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Kills what is in `dirs` and removes them, deepest first.
void kill_and_remove(int version, const std::vector<std::string>& dirs) {
  const Clock::time_point until = Clock::now() + kKillFor;
  if (version == 2) {
    for (const std::string& dir : dirs) write_control(dir + "/cgroup.kill", "1");
  }
  for (const std::string& dir : dirs) {
    for (;;) {
      const std::vector<pid_t> pids = procs_of(dir);
      if (pids.empty() || Clock::now() >= until) break;
      for (const pid_t pid : pids) kill(pid, SIGKILL);
      std::this_thread::sleep_for(kKillSlice);
    }
  }
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    // A killed process leaves its group a moment after its death.
    while (rmdir(it->c_str()) != 0 && errno == EBUSY && Clock::now() < until) {
      std::this_thread::sleep_for(kKillSlice);
    }
  }
}

// The groups alive now, for remove_live_groups().
struct Registry {
  std::mutex mutex;
  std::map<const RunGroup*, std::pair<int, std::vector<std::string>>> groups;
  std::string parent;   // version 2: the parent of every group of this process
  bool closed = false;  // removed for good: no group is made any more
};

Registry& registry() {
  static auto* const kRegistry = new Registry;  // never destroyed: used by a signal thread
  return *kRegistry;
}

std::atomic<unsigned> g_serial{0};

// Whether groups can be made in `dir`: makes one and removes it.
bool can_make_groups_in(const std::string& dir, std::string& why_not) {
  const std::string probe = dir + "/dbtable-grade-probe-" + std::to_string(getpid());
  if (mkdir(probe.c_str(), kGroupMode) != 0) {
    why_not = "cannot make a group in " + dir + ": " + std::strerror(errno);
    return false;
  }
  rmdir(probe.c_str());
  return true;
}

bool has_words(const std::string& text, std::initializer_list<const char*> words) {
  const std::vector<std::string> have = split(text.substr(0, text.find('\n')), ' ');
  const std::set<std::string> set(have.begin(), have.end());
  return std::all_of(words.begin(), words.end(),
                     [&set](const char* w) { return set.count(w) > 0; });
}

}  // namespace

std::map<std::string, std::string> parse_proc_cgroup(const std::string& text) {
  std::map<std::string, std::string> groups;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "ID:CONTROLLERS:PATH"; PATH may hold ':' itself.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      groups[""] = path;
      continue;
    }
    for (const std::string& c : split(controllers, ',')) groups[c] = path;
  }
  return groups;
}

std::map<std::string, std::string> parse_cgroup_mounts(const std::string& text) {
  std::map<std::string, std::string> mounts;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS"
    const std::vector<std::string> fields = split(line, ' ');
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() <= kPointField || dash + kSuperOptions >= fields.size()) continue;
    // Only a hierarchy mounted from its own root shows this process's
    // group under the path of /proc/self/cgroup.
    if (fields[kRootField] != "/") continue;
    const std::string& type = fields[dash + 1];
    const std::string& point = fields[kPointField];
    if (type == "cgroup2") {
      mounts.emplace("", point);
    } else if (type == "cgroup") {
      for (const std::string& option : split(fields[dash + kSuperOptions], ',')) {
        mounts.emplace(option, point);
      }
    }
  }
  return mounts;
}

std::vector<std::string> run_group_dirs(int version, const std::vector<std::string>& bases,
                                        pid_t grader, unsigned serial) {
  std::vector<std::string> dirs;
  if (version == 1) {
    const std::string name =
        "/dbtable-grade-" + std::to_string(grader) + "-" + std::to_string(serial);
    for (const std::string& base : bases) dirs.push_back(base + name);
  } else if (version == 2 && !bases.empty()) {
    dirs.push_back(bases.front() + "/run-" + std::to_string(serial));
  }
  return dirs;
}

RunGroup::RunGroup(int version, std::vector<std::string> dirs)
    : version_(version), dirs_(std::move(dirs)) {
  for (const std::string& dir : dirs_) procs_files_.push_back(dir + "/cgroup.procs");
  // Version 1: the third directory is the cpuacct group.
  constexpr size_t kCpuacct = 2;
  cpu_file_ = version_ == 1 ? dirs_.at(kCpuacct) + "/cpuacct.usage" : dirs_.at(0) + "/cpu.stat";
}

RunGroup::~RunGroup() {
  kill_and_remove(version_, dirs_);
  const std::lock_guard<std::mutex> lock(registry().mutex);
  registry().groups.erase(this);
}

uint64_t RunGroup::cpu_ns() const {
  const std::string text = read_text(cpu_file_);
  if (version_ == 1) return std::strtoull(text.c_str(), nullptr, kDecimal);
  const size_t at = text.find("usage_usec ");
  if (at == std::string::npos) return 0;
  return kNsPerUs *
         std::strtoull(text.c_str() + at + std::strlen("usage_usec "), nullptr, kDecimal);
}

void RunGroup::kill_all() const {
  const Clock::time_point until = Clock::now() + kKillFor;
  if (version_ == 2) write_control(dirs_.at(0) + "/cgroup.kill", "1");
  for (const std::string& dir : dirs_) {
    for (std::vector<pid_t> pids; !(pids = procs_of(dir)).empty() && Clock::now() < until;) {
      for (const pid_t pid : pids) kill(pid, SIGKILL);
      std::this_thread::sleep_for(kKillSlice);
    }
  }
}

bool Cgroups::detect_v1(const std::map<std::string, std::string>& own,
                        const std::map<std::string, std::string>& mounts, std::string& why_not) {
  std::vector<std::string> bases;
  for (const char* c : {"memory", "pids", "cpuacct"}) {
    const auto mount = mounts.find(c);
    const auto group = own.find(c);
    if (mount == mounts.end() || group == own.end()) return false;
    bases.push_back(mount->second + (group->second == "/" ? "" : group->second));
  }
  for (const std::string& base : bases) {
    if (!can_make_groups_in(base, why_not)) return true;  // version 1, but not for this process
  }
  version_ = 1;
  bases_ = bases;
  return true;
}

void Cgroups::detect_v2(const std::string& mount, const std::string& own, std::string& why_not) {
  // The nearest group, from this process's own up, whose children get the
  // memory and pids controllers and where this process may make a group.
  for (std::string path = own;; path = path.substr(0, path.rfind('/'))) {
    if (path.empty()) path = "/";
    const std::string dir = mount + (path == "/" ? "" : path);
    if (has_words(read_text(dir + "/cgroup.subtree_control"), {"memory", "pids"})) {
      const std::string parent = dir + "/dbtable-grade-" + std::to_string(getpid());
      if (mkdir(parent.c_str(), kGroupMode) == 0) {
        if (!write_control(parent + "/cgroup.subtree_control", "+memory +pids")) {
          why_not = "cannot enable memory and pids in " + parent + ": " + std::strerror(errno);
          rmdir(parent.c_str());
          return;
        }
        version_ = 2;
        bases_ = {parent};
        const std::lock_guard<std::mutex> lock(registry().mutex);
        registry().parent = parent;
        return;
      }
    }
    if (path == "/") break;
  }
  why_not =
      "no cgroup v2 group with the memory and pids controllers where this process may make "
      "groups (from " +
      own + " up)";
}

Cgroups Cgroups::detect(std::string& why_not) {
  why_not.clear();
  const auto own = parse_proc_cgroup(read_text("/proc/self/cgroup"));
  const auto mounts = parse_cgroup_mounts(read_text("/proc/self/mountinfo"));
  Cgroups found;
  // Version 1, with the three controllers mounted (apart or together).
  if (found.detect_v1(own, mounts, why_not)) return found;
  const auto mount = mounts.find("");
  const auto group = own.find("");
  if (mount == mounts.end() || group == own.end()) {
    why_not =
        "no cgroup v1 hierarchy with the memory, pids and cpuacct controllers, and no cgroup v2";
    return found;
  }
  found.detect_v2(mount->second, group->second, why_not);
  return found;
}

std::unique_ptr<RunGroup> Cgroups::make(uint64_t memory_bytes, uint64_t processes) const {
  if (!available()) return nullptr;
  const std::vector<std::string> dirs =
      run_group_dirs(version_, bases_, getpid(), g_serial.fetch_add(1) + 1);
  // Made and registered at once, so that remove_live_groups() sees every
  // group there is, and none is made after it.
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (r.closed) throw std::runtime_error("grading is stopping");
  for (const std::string& dir : dirs) {
    if (mkdir(dir.c_str(), kGroupMode) != 0 && errno != EEXIST) {
      const std::string why = std::strerror(errno);
      for (const std::string& made : dirs) rmdir(made.c_str());
      std::string message = "cannot make the control group ";
      message += dir;
      message += ": ";
      message += why;
      throw std::runtime_error(message);
    }
  }
  auto group = std::make_unique<RunGroup>(version_, dirs);
  r.groups[group.get()] = {version_, dirs};
  lock.unlock();
  auto set = [&](const std::string& file, const std::string& value, bool required) {
    if (write_control(file, value) || !required) return;
    throw std::runtime_error("cannot write " + value + " to " + file + ": " + std::strerror(errno));
  };
  const std::string memory = std::to_string(memory_bytes);
  const std::string pids = std::to_string(processes);
  if (version_ == 1) {
    const std::string& mem_dir = dirs[0];
    if (memory_bytes > 0) {
      set(mem_dir + "/memory.limit_in_bytes", memory, true);
      // Swap counts as well where it is accounted.
      if (exists(mem_dir + "/memory.memsw.limit_in_bytes")) {
        set(mem_dir + "/memory.memsw.limit_in_bytes", memory, false);
      }
    }
    set(dirs[1] + "/pids.max", pids, true);
  } else {
    const std::string& dir = dirs[0];
    if (memory_bytes > 0) {
      set(dir + "/memory.max", memory, true);
      if (exists(dir + "/memory.swap.max")) set(dir + "/memory.swap.max", "0", false);
    }
    set(dir + "/pids.max", pids, true);
  }
  return group;
}

void remove_live_groups() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  r.closed = true;
  for (const auto& [group, entry] : r.groups) kill_and_remove(entry.first, entry.second);
  r.groups.clear();
  if (!r.parent.empty()) rmdir(r.parent.c_str());
}

void remove_group_parent() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.parent.empty()) rmdir(r.parent.c_str());
  r.parent.clear();
}

}  // namespace dbgrade
