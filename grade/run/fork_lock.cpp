/*
 * Implements a shared lock in which waiting writers go first, and a file copy that holds it
 * exclusively while its target is open. Both kinds of holder sleep on one condition variable and
 * recheck their own predicate under the mutex. The copy opens and checks its source before taking
 * the lock, so a bad source fails without holding up forks.
 */
#include "run/fork_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/fd.h"

namespace dbgrade {

namespace {

constexpr size_t kCopyChunk = size_t{64} << 10U;
// The copy's mode while it is written: its owner's alone.
constexpr mode_t kWritingMode = 0600;

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  // Saved first, because building the message may change errno.
  const int error = errno;
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void ForkLock::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before the wait: from here lock_shared() admits nobody new, so shared_ can only fall
  // towards 0.
  ++waiting_;
  changed_.wait(lock, [this] { return shared_ == 0 && !exclusive_; });
  --waiting_;
  exclusive_ = true;
}

void ForkLock::unlock() {
  const std::lock_guard<std::mutex> lock(mutex_);
  exclusive_ = false;
  changed_.notify_all();
}

void ForkLock::lock_shared() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !exclusive_ && waiting_ == 0; });
  ++shared_;
}

void ForkLock::unlock_shared() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (--shared_ == 0) changed_.notify_all();
}

ForkLock& fork_lock() {
  static ForkLock lock;
  return lock;
}

void copy_for_boxes(const std::string& from, const std::string& to, mode_t mode) {
  const Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) fail("read", from);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) fail("read", from);
  if (!S_ISREG(st.st_mode)) {
    throw std::runtime_error("cannot copy " + from + ": not a regular file");
  }
  // Declared before `out`, so that on a throw the descriptor closes before the lock is released.
  const std::unique_lock<ForkLock> writing(fork_lock());
  Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kWritingMode));
  if (!out.valid()) fail("write", to);
  std::array<char, kCopyChunk> buf{};
  for (;;) {
    const ssize_t n = read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read", from);
    if (n == 0) break;
    if (!write_all(out.get(), buf.data(), static_cast<size_t>(n))) fail("write", to);
  }
  // Set explicitly, since the umask narrows the mode given to open but not this one.
  if (fchmod(out.get(), mode) != 0) fail("set the mode of", to);
  if (close(out.release()) != 0) fail("write", to);
}

}  // namespace dbgrade
