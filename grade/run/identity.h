// The unprivileged identities boxes run under when dbtable-grade runs as
// root: a uid (and a gid of the same number) per box from a fixed range, so
// that no two boxes alive at once share one, and nobody is root inside.
#ifndef DBTABLE_GRADE_IDENTITY_H_
#define DBTABLE_GRADE_IDENTITY_H_

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "run/fd.h"

namespace dbgrade {

// The documented range of box uids and gids: 60000 to 60999.
inline constexpr uid_t kFirstBoxUid = 60000;
inline constexpr unsigned kBoxUidCount = 1000;

// A set of uids handed out one lease at a time. A uid is leased to one box
// at a time, within this process and, through a lock file per uid in
// `lock_dir` (flock, released by the kernel when its holder dies), across
// every dbtable-grade of the machine. Thread-safe.
class UidPool {
 public:
  // `lock_dir` is made (mode 0700) when missing; "" uses no lock files.
  UidPool(uid_t first, unsigned count, std::string lock_dir);
  UidPool(const UidPool&) = delete;
  UidPool& operator=(const UidPool&) = delete;
  UidPool(UidPool&&) = delete;
  UidPool& operator=(UidPool&&) = delete;
  ~UidPool() = default;

  // Leases a uid that no other box holds, waiting while all are held.
  // Returns the uid; -1 only when the pool is empty.
  uid_t lease();

  // Gives back a uid that lease() returned.
  void release(uid_t uid);

  // How many uids are leased now.
  [[nodiscard]] unsigned leased() const;

 private:
  bool try_take(unsigned index);

  uid_t first_;
  std::string lock_dir_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Fd> lock_fds_;  // per uid: its lock file while leased
  std::vector<bool> held_;    // per uid: leased by this process
  unsigned next_ = 0;         // where the next search starts
};

// One uid of a pool, held from construction to destruction.
class UidLease {
 public:
  explicit UidLease(UidPool* pool) : pool_(pool), uid_(pool != nullptr ? pool->lease() : -1) {}
  UidLease(const UidLease&) = delete;
  UidLease& operator=(const UidLease&) = delete;
  UidLease(UidLease&&) = delete;
  UidLease& operator=(UidLease&&) = delete;
  ~UidLease() {
    if (pool_ != nullptr && uid_ != static_cast<uid_t>(-1)) pool_->release(uid_);
  }
  // The uid, or -1 without a pool.
  [[nodiscard]] uid_t uid() const { return uid_; }

 private:
  UidPool* pool_;
  uid_t uid_;
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_IDENTITY_H_
