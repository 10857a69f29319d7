#include "run/identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dbgrade {

namespace {

constexpr mode_t kLockDirMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr std::chrono::milliseconds kRetry{100};
// How long the processes found under a uid are given to end by themselves,
// how long they are then given to die once killed, and how often they are
// looked for meanwhile.
constexpr std::chrono::milliseconds kEndingGrace{300};
constexpr std::chrono::milliseconds kKillWait{2000};
constexpr std::chrono::milliseconds kLookAgain{10};
constexpr int kDecimal = 10;
constexpr size_t kStatusBytes = 4096;

// The real, effective and saved uids of the "Uid:" line of a
// /proc/PID/status; fewer when it cannot be read.
std::vector<uid_t> ids_of(const std::string& status) {
  std::vector<uid_t> ids;
  const size_t line = status.find("\nUid:");
  if (line == std::string::npos) return ids;
  const char* at = status.c_str() + line + std::strlen("\nUid:");
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(at, &end, kDecimal);
    if (end == at) break;
    ids.push_back(static_cast<uid_t>(id));
    at = end;
  }
  return ids;
}

bool has_uid(const std::string& status, uid_t low, uid_t high) {
  const std::vector<uid_t> ids = ids_of(status);
  return std::any_of(ids.begin(), ids.end(), [&](uid_t id) { return id >= low && id <= high; });
}

// Calls `seen` with the text of /proc/PID/status of every process, each
// read whole in one go (its lines up to "Threads:" are far shorter than
// the buffer).
template <typename Seen>
void each_process(Seen seen) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  const int at = dirfd(proc);
  std::array<char, kStatusBytes> buffer{};
  std::string status;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string path = std::string(entry->d_name) + "/status";
    const Fd file(openat(at, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) continue;
    const ssize_t n = read(file.get(), buffer.data(), buffer.size());
    if (n <= 0) continue;
    status.assign(buffer.data(), static_cast<size_t>(n));
    seen(status);
  }
  closedir(proc);
}

// Whether the process of `status` runs nothing: a zombie (or dead) with no
// thread left.
bool runs_nothing(const std::string& status) {
  const size_t state = status.find("\nState:\t");
  const size_t threads = status.find("\nThreads:\t");
  if (state == std::string::npos) return true;
  const char code = status[state + std::strlen("\nState:\t")];
  const bool one_thread =
      threads == std::string::npos ||
      std::strtoul(status.c_str() + threads + std::strlen("\nThreads:\t"), nullptr, kDecimal) <= 1;
  return (code == 'Z' || code == 'X') && one_thread;
}

// Signals every process this child's uid may signal, as that uid: kill(-1)
// reaches each process whose real or saved uid is its own, and no other.
// A plain fork: the child runs only system calls, and ends at once.
bool kill_all_of(uid_t uid) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The system calls themselves: nothing of this process's threads to
    // change with them.
    const bool dropped = syscall(SYS_setgroups, 0, nullptr) == 0 &&
                         syscall(SYS_setresgid, uid, uid, uid) == 0 &&
                         syscall(SYS_setresuid, uid, uid, uid) == 0;
    if (dropped) kill(-1, SIGKILL);
    _exit(dropped ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits up to `wait` for no process to run under `uid`; returns how many
// are left.
size_t wait_for_none(uid_t uid, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const size_t left = processes_under(uid);
    if (left == 0 || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(kLookAgain);
  }
}

}  // namespace

size_t processes_under(uid_t uid) {
  size_t count = 0;
  each_process([&](const std::string& status) {
    if (has_uid(status, uid, uid) && !runs_nothing(status)) ++count;
  });
  return count;
}

std::vector<uid_t> uids_in_use(uid_t first, unsigned count) {
  std::vector<uid_t> in_use;
  each_process([&](const std::string& status) {
    for (const uid_t uid : ids_of(status)) {
      if (uid >= first && uid - first < count && !runs_nothing(status) &&
          std::find(in_use.begin(), in_use.end(), uid) == in_use.end()) {
        in_use.push_back(uid);
      }
    }
  });
  return in_use;
}

bool clear_uid(uid_t uid) {
  if (processes_under(uid) == 0) return true;
  const size_t found = wait_for_none(uid, kEndingGrace);
  if (found == 0) return true;
  if (geteuid() != 0) return false;
  const bool killed = kill_all_of(uid);
  const size_t left = killed ? wait_for_none(uid, kKillWait) : found;
  std::string line = "dbtable-grade: " + std::to_string(found) +
                     (found == 1 ? " process" : " processes") + " left under box uid " +
                     std::to_string(uid);
  line += left == 0 ? ", killed before the uid is lent again\n"
                    : "; " + std::to_string(left) + " could not be killed, the uid is not lent\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  return left == 0;
}

UidPool::UidPool(uid_t first, unsigned count, std::string lock_dir, bool clears)
    : first_(first),
      lock_dir_(std::move(lock_dir)),
      clears_(clears),
      lock_fds_(count),
      held_(count, false) {
  if (!lock_dir_.empty() && mkdir(lock_dir_.c_str(), kLockDirMode) != 0 && errno != EEXIST) {
    lock_dir_.clear();  // no lock files: the leases hold within this process alone
  }
}

bool UidPool::try_take(unsigned index, const std::vector<uid_t>& in_use) {
  if (held_[index]) return false;
  Fd lock;
  if (!lock_dir_.empty()) {
    const std::string path = lock_dir_ + "/" + std::to_string(first_ + index);
    lock = Fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
    // Not locked: another dbtable-grade holds it.
    if (!lock.valid() || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
  }
  // Held by no box, here or elsewhere: whatever still runs under it is left
  // over, by a box that escaped its end or a grading killed outright.
  const uid_t uid = first_ + index;
  if (std::find(in_use.begin(), in_use.end(), uid) != in_use.end() && !clear_uid(uid)) {
    return false;
  }
  lock_fds_[index] = std::move(lock);
  held_[index] = true;
  return true;
}

void UidPool::give_back(unsigned index) {
  held_[index] = false;
  lock_fds_[index].reset();  // closing it releases the lock
}

std::vector<uid_t> UidPool::lease(unsigned n) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto count = static_cast<unsigned>(held_.size());
  if (n == 0 || n > count) return {};
  const unsigned long long ticket = next_ticket_++;
  ++waiting_;
  std::vector<unsigned> taken;
  for (;;) {
    if (serving_ == ticket) {
      const std::vector<uid_t> in_use = clears_ ? uids_in_use(first_, count) : std::vector<uid_t>();
      for (unsigned i = 0; i < count && taken.size() < n; ++i) {
        const unsigned index = (next_ + i) % count;
        if (try_take(index, in_use)) taken.push_back(index);
      }
      if (taken.size() == n) break;
      // Not enough: none is kept while waiting.
      for (const unsigned index : taken) give_back(index);
      taken.clear();
    }
    // Held by this process or by another dbtable-grade, which does not
    // notify: look again after a while.
    freed_.wait_for(lock, kRetry);
  }
  --waiting_;
  ++serving_;
  freed_.notify_all();
  // The next lease starts after this one, so that a uid just given back is
  // the last to be used again.
  next_ = (taken.back() + 1) % count;
  std::vector<uid_t> uids;
  uids.reserve(n);
  for (const unsigned index : taken) uids.push_back(first_ + index);
  return uids;
}

uid_t UidPool::lease() {
  const std::vector<uid_t> one = lease(1);
  return one.empty() ? static_cast<uid_t>(-1) : one.front();
}

void UidPool::release(uid_t uid) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const uid_t index = uid - first_;
  if (uid < first_ || index >= held_.size() || !held_[index]) return;
  give_back(index);
  freed_.notify_all();
}

unsigned UidPool::leased() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<unsigned>(std::count(held_.begin(), held_.end(), true));
}

unsigned UidPool::waiting() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

}  // namespace dbgrade
