// What a grading is run with before anything is graded: its scratch
// directory, the boxes of this machine and their limits, the compiler and
// the build cache.
#ifndef DBTABLE_GRADE_GRADING_SETUP_H_
#define DBTABLE_GRADE_GRADING_SETUP_H_

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/locations.h"
#include "cli/options.h"
#include "grading/build_cache.h"
#include "grading/grading.h"
#include "grading/memory_budget.h"
#include "run/leftovers.h"
#include "run/process.h"

namespace dbgrade {

// Cores this process may run on.
int core_count();

// A private scratch directory, removed when grading ends; its lock, held
// until then, tells other gradings that it is in use.
class WorkDir {
 public:
  WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  WorkDir(WorkDir&&) = delete;
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir();
  [[nodiscard]] const std::string& path() const { return dir_.path; }

 private:
  ScratchDir dir_;
};

// Where boxes find dbtable-grade's own files: as root, every box has a uid
// of its own, and reads copies in `work` (see stage_locations), which those
// uids may pass through but not list.
Locations box_locations(const Locations& found, const WorkDir& work);

// The boxes of this machine, and why they have no sandbox: that
// --no-sandbox was given (and whether one would have worked), or what
// probing said.
struct Boxes {
  std::unique_ptr<Runner> runner;
  std::string no_sandbox_reason;
};

// How the boxes of this machine are made: control groups, a uid per box and
// the sandbox, each said once on standard error when it is missing. A
// grader failure when grading must not go on (no sandbox, and none was
// declined).
Result<Boxes> make_boxes(const Options& options, const Locations& locations);

// The compiler's limits, which are not the scenarios' to set but for its
// memory (--build-memory).
Limits compiler_limits(const Options& options);

// The limits of each of a scenario's boxes, as the options set them.
Limits scenario_limits(const Options& options);

// The memory that builds at once may hold: what this process may still use
// (see grader_available_mib), or, when that cannot be read, room for every
// job's build. Said once when one build alone is larger.
std::unique_ptr<MemoryBudget> build_memory_budget(const Options& options);

// What the library's boxes hide: installed under /usr, the judge and the
// scenarios' sources would be in them, as they show /usr.
std::vector<std::string> hidden_dirs(const Locations& found);

// Fills `settings` for a grading by `runner`. The check's hosts are made
// from `settings` itself, which must outlive the grading. Returns the build
// cache that `settings` points at (or none), which must outlive it too.
[[nodiscard]] std::unique_ptr<BuildCache> set_grading(const Options& options, const Runner& runner,
                                                      const Locations& found,
                                                      const Locations& locations,
                                                      GradingSettings& settings);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GRADING_SETUP_H_
