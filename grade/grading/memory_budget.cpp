/*
 * Counts memory claims against a fixed total, and works out how much memory the process can still
 * use. A Hold claims its MiB in its constructor, blocking until they fit, and returns them in its
 * destructor, which wakes the waiters. held_ and peak_ are read and changed only under mutex_, and
 * a budget must outlive its holds, as each keeps a reference to it. Apart from that,
 * grader_available_mib takes the lowest figure that the parsers find in the kernel's text files.
 */
#include "grading/memory_budget.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "run/cgroup.h"

namespace dbgrade {

namespace {

constexpr uint64_t kKiBPerMiB = 1024;
constexpr uint64_t kBytesPerMiB = uint64_t{1} << 20U;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number a control group file holds; false for "max", a missing file
// or anything else.
bool read_bytes(const std::string& path, uint64_t& bytes) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  bytes = std::stoull(word);
  return true;
}

}  // namespace

MemoryBudget::MemoryBudget(uint64_t total_mib) : total_(std::max<uint64_t>(1, total_mib)) {}

MemoryBudget::Hold::Hold(MemoryBudget& budget, uint64_t mib) : budget_(budget), mib_(mib) {
  std::unique_lock<std::mutex> lock(budget_.mutex_);
  // With a total of 4096 and 3000 held, 1000 more fit but 2000 wait. Without the test for zero, a
  // request above the total would wait forever.
  budget_.freed_.wait(
      lock, [this] { return budget_.held_ == 0 || budget_.held_ + mib_ <= budget_.total_; });
  budget_.held_ += mib_;
  budget_.peak_ = std::max(budget_.peak_, budget_.held_);
}

MemoryBudget::Hold::~Hold() {
  const std::lock_guard<std::mutex> lock(budget_.mutex_);
  budget_.held_ -= mib_;
  // Waiters want different amounts, so waking just one could pick one that still doesn't fit while
  // another would.
  budget_.freed_.notify_all();
}

uint64_t MemoryBudget::held_mib() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

uint64_t MemoryBudget::peak_mib() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

uint64_t parse_mem_available_mib(const std::string& meminfo) {
  std::istringstream in(meminfo);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(line.find(':') + 1));
    uint64_t kib = 0;
    if (fields >> kib) return kib / kKiBPerMiB;
  }
  return 0;
}

uint64_t parse_memory_stat(const std::string& stat, const std::string& key) {
  std::istringstream in(stat);
  for (std::string name; in >> name;) {
    uint64_t value = 0;
    // The text is read as pairs of name and number, so a value that isn't a number ends the
    // search.
    if (!(in >> value)) return 0;
    if (name == key) return value;
  }
  return 0;
}

uint64_t room_in_groups_mib(std::string dir, const std::string& top, int version) {
  const char* limit = version == 1 ? "memory.limit_in_bytes" : "memory.max";
  const char* usage = version == 1 ? "memory.usage_in_bytes" : "memory.current";
  // The page cache counts as used, and after a few builds fills a group to
  // its limit; the kernel drops its inactive part before it lets a process
  // run short, so that part is room.
  const char* cache = version == 1 ? "total_inactive_file" : "inactive_file";
  uint64_t room = UINT64_MAX;
  for (;;) {
    uint64_t max = 0;
    uint64_t used = 0;
    // Version 1 says "no limit" with a huge number, which is room enough.
    if (read_bytes(dir + "/" + limit, max) && read_bytes(dir + "/" + usage, used)) {
      // The minimum keeps the unsigned subtraction from wrapping below zero. With a limit of 1024
      // MiB, 900 used and 300 of that inactive, 600 count and the room is 424.
      used -= std::min(used, parse_memory_stat(read_text(dir + "/memory.stat"), cache));
      room = std::min(room, (max - std::min(max, used)) / kBytesPerMiB);
    }
    if (dir.size() <= top.size()) return room;
    // Cutting the last component moves to the parent group, so `dir` must be `top` or a path
    // beneath it.
    dir = dir.substr(0, dir.rfind('/'));
  }
}

uint64_t grader_available_mib() {
  uint64_t available = parse_mem_available_mib(read_text("/proc/meminfo"));
  const auto own = parse_proc_cgroup(read_text("/proc/self/cgroup"));
  const auto mounts = parse_cgroup_mounts(read_text("/proc/self/mountinfo"));
  uint64_t room = UINT64_MAX;
  const auto v2_own = own.find("");
  const auto v2_mount = mounts.find("");
  if (v2_own != own.end() && v2_mount != mounts.end()) {
    room = room_in_groups_mib(v2_mount->second + v2_own->second, v2_mount->second, 2);
  }
  const auto v1_own = own.find("memory");
  const auto v1_mount = mounts.find("memory");
  if (v1_own != own.end() && v1_mount != mounts.end()) {
    room =
        std::min(room, room_in_groups_mib(v1_mount->second + v1_own->second, v1_mount->second, 1));
  }
  // An `available` of 0 means unknown here, so it must not win the minimum.
  if (room != UINT64_MAX) available = available == 0 ? room : std::min(available, room);
  return available;
}

}  // namespace dbgrade
