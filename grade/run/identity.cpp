#include "run/identity.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace dbgrade {

namespace {

constexpr mode_t kLockDirMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr std::chrono::milliseconds kRetry{100};

}  // namespace

UidPool::UidPool(uid_t first, unsigned count, std::string lock_dir)
    : first_(first), lock_dir_(std::move(lock_dir)), lock_fds_(count), held_(count, false) {
  if (!lock_dir_.empty() && mkdir(lock_dir_.c_str(), kLockDirMode) != 0 && errno != EEXIST) {
    lock_dir_.clear();  // no lock files: the leases hold within this process alone
  }
}

bool UidPool::try_take(unsigned index) {
  if (held_[index]) return false;
  if (!lock_dir_.empty()) {
    const std::string path = lock_dir_ + "/" + std::to_string(first_ + index);
    Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
    // Not locked: another dbtable-grade holds it.
    if (!fd.valid() || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    lock_fds_[index] = std::move(fd);
  }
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
      for (unsigned i = 0; i < count && taken.size() < n; ++i) {
        const unsigned index = (next_ + i) % count;
        if (try_take(index)) taken.push_back(index);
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
