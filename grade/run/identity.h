// The unprivileged identities boxes run under when dbtable-grade runs as
// root: a uid (and a gid of the same number) per box from a fixed range, so
// that no two boxes alive at once share one, and nobody is root inside.
#ifndef DBTABLE_GRADE_IDENTITY_H_
#define DBTABLE_GRADE_IDENTITY_H_

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace dbgrade {

// The documented range of box uids and gids: 60000 to 60999.
inline constexpr uid_t kFirstBoxUid = 60000;
inline constexpr unsigned kBoxUidCount = 1000;

// How many live processes run under `uid`, as their real, effective or
// saved uid, as /proc shows them to this process (a zombie, which runs
// nothing, is none).
size_t processes_under(uid_t uid);

// The uids from `first` to `first + count - 1` that live processes run
// under, in one look at /proc.
std::vector<uid_t> uids_in_use(uid_t first, unsigned count);

// Makes sure that no process runs under `uid`: one found is given a moment
// to end (the last box under it may still be ending), then killed (by a
// process of that uid that signals every process it may), which standard
// error is told. Returns false when some are still there after that, or
// this process may not kill them (it is not root).
bool clear_uid(uid_t uid);

// A set of uids handed out in leases of one or more. A uid is leased to one
// box at a time, within this process and, through a lock file per uid in
// `lock_dir` (flock, released by the kernel when its holder dies), across
// every dbtable-grade of the machine. A lease of several is all or nothing:
// its caller holds none of them while it waits, so that two callers that
// each need two never hold one each and wait for ever. Callers are served
// in the order they came, so that one that needs two is not passed for
// ever by callers that need one. A pool that clears its uids lends one only
// when no process runs under it (see clear_uid): one whose processes cannot
// be killed is passed over. Thread-safe.
class UidPool {
 public:
  // `lock_dir` is made (mode 0700) when missing; "" uses no lock files.
  // `clears`: every lease first makes sure that no process runs under its
  // uids (as root; see clear_uid).
  UidPool(uid_t first, unsigned count, std::string lock_dir, bool clears = false);
  UidPool(const UidPool&) = delete;
  UidPool& operator=(const UidPool&) = delete;
  UidPool(UidPool&&) = delete;
  UidPool& operator=(UidPool&&) = delete;
  ~UidPool() = default;

  // Leases `n` uids that no other box holds, waiting while fewer are free.
  // Returns them; none when the pool holds fewer than `n` in all.
  std::vector<uid_t> lease(unsigned n);

  // Leases one uid; -1 only when the pool is empty.
  uid_t lease();

  // Gives back a uid that lease() returned.
  void release(uid_t uid);

  // How many uids are leased now.
  [[nodiscard]] unsigned leased() const;

  // How many callers are waiting in lease() now.
  [[nodiscard]] unsigned waiting() const;

 private:
  bool try_take(unsigned index, const std::vector<uid_t>& in_use);
  void give_back(unsigned index);

  uid_t first_;
  std::string lock_dir_;
  bool clears_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Fd> lock_fds_;            // per uid: its lock file while leased
  std::vector<bool> held_;              // per uid: leased by this process
  unsigned next_ = 0;                   // where the next search starts
  unsigned long long next_ticket_ = 0;  // the next caller's place in line
  unsigned long long serving_ = 0;      // the place of the caller served now
  unsigned waiting_ = 0;
};

// Uids of a pool, held from construction to destruction.
class UidLeases {
 public:
  UidLeases() = default;
  // `n` uids of `pool`, waiting for them; none without a pool.
  UidLeases(UidPool* pool, unsigned n) : pool_(pool) {
    if (pool != nullptr) uids_ = pool->lease(n);
  }
  UidLeases(const UidLeases&) = delete;
  UidLeases& operator=(const UidLeases&) = delete;
  UidLeases(UidLeases&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), uids_(std::move(other.uids_)) {}
  UidLeases& operator=(UidLeases&&) = delete;
  ~UidLeases() {
    if (pool_ == nullptr) return;
    for (const uid_t uid : uids_) pool_->release(uid);
  }
  [[nodiscard]] const std::vector<uid_t>& uids() const { return uids_; }

 private:
  UidPool* pool_ = nullptr;
  std::vector<uid_t> uids_;
};

// One uid of a pool, held from construction to destruction.
class UidLease {
 public:
  explicit UidLease(UidPool* pool) : leases_(pool, 1) {}
  // The uid, or -1 without a pool (or with an empty one).
  [[nodiscard]] uid_t uid() const {
    return leases_.uids().empty() ? static_cast<uid_t>(-1) : leases_.uids().front();
  }

 private:
  UidLeases leases_;
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_IDENTITY_H_
