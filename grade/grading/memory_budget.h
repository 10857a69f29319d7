// The memory that builds running at once may hold between them: a count of
// MiB shared by the build tasks, each holding its build's limit while its
// compiler runs and waiting for room before, so that the compilers together
// never ask for more than the grader has.
#ifndef DBTABLE_GRADE_MEMORY_BUDGET_H_
#define DBTABLE_GRADE_MEMORY_BUDGET_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace dbgrade {

class MemoryBudget {
 public:
  // A budget of `total_mib` (at least 1).
  explicit MemoryBudget(uint64_t total_mib);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;
  MemoryBudget(MemoryBudget&&) = delete;
  MemoryBudget& operator=(MemoryBudget&&) = delete;
  ~MemoryBudget() = default;

  // `mib` of the budget, held from construction to destruction: waits until
  // they fit beside what is held. A request larger than the whole budget
  // waits until nothing else is held, and is then the only holder.
  class Hold {
   public:
    Hold(MemoryBudget& budget, uint64_t mib);
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold(Hold&&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    MemoryBudget& budget_;
    uint64_t mib_;
  };

  [[nodiscard]] uint64_t total_mib() const { return total_; }
  // What is held now, and the most that was ever held at once.
  [[nodiscard]] uint64_t held_mib() const;
  [[nodiscard]] uint64_t peak_mib() const;

 private:
  const uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
};

// MemAvailable, in MiB, from the text of /proc/meminfo; 0 when it is not
// there.
uint64_t parse_mem_available_mib(const std::string& meminfo);

// The number that `key` names in the text of a control group's memory.stat;
// 0 when it is not there.
uint64_t parse_memory_stat(const std::string& stat, const std::string& key);

// The room left under the memory limits of the control group `dir` and of
// each group above it up to its mount point `top`, in MiB, counting the
// inactive page cache as room; UINT64_MAX when none has a limit. `version`
// is the control groups' version, 1 or 2, which names the files.
uint64_t room_in_groups_mib(std::string dir, const std::string& top, int version);

// The memory this process may still use, in MiB: MemAvailable, or less when
// the control group it runs in (or one above it) has a lower limit, less
// what is used in it. 0 when none of it can be read.
uint64_t grader_available_mib();

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_MEMORY_BUDGET_H_
