#include "cli/grading_setup.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <utility>

#include "explore/remote_library.h"
#include "grading/build.h"
#include "report/terminal_text.h"
#include "run/box_tmp.h"
#include "run/cgroup.h"
#include "run/probe.h"
#include "run/tree.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20U;
constexpr size_t kKiB = size_t{1} << 10U;

// Limits of the compiler, which are not the scenarios' to set.
constexpr int kBuildTimeoutSeconds = 120;
constexpr int kBuildCpuSeconds = 240;  // a driver may run its passes in parallel
constexpr int kBuildProcesses = 64;    // the driver, cc1plus, as, collect2, ld and their threads
constexpr uint64_t kBuildFileBytes = 512 * kMiB;
constexpr size_t kBuildLogBytes = 1024 * kKiB;
// What a scenario may write into its private /tmp, file by file and in all.
constexpr uint64_t kRunFileBytes = 64 * kMiB;

// The build cache that --cache-dir or the default names, unless
// --no-cache; none when it cannot be used, with a warning when
// --cache-dir named it (the default is used where it can be).
std::unique_ptr<BuildCache> open_build_cache(const Options& options) {
  if (options.no_cache) return nullptr;
  const std::string dir = options.cache_dir.empty() ? default_cache_dir() : options.cache_dir;
  if (dir.empty()) return nullptr;
  try {
    return std::make_unique<BuildCache>(dir);
  } catch (const std::exception& e) {
    if (!options.cache_dir.empty()) {
      std::cerr << "dbtable-grade: the build cache is not used: " << printable(e.what()) << "\n";
    }
    return nullptr;
  }
}

}  // namespace

int core_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

WorkDir::WorkDir() : dir_(make_scratch_dir(scratch_root())) {}

WorkDir::~WorkDir() {
  remove_box_tree(dir_.path);
}

Locations box_locations(const Locations& found, const WorkDir& work) {
  // Boxes without a sandbox make their temporary directories in it, so
  // that a stop signal removes them with it.
  set_box_tmp_parent(work.path());
  if (geteuid() != 0) return found;
  fs::permissions(work.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return stage_locations(found, work.path() + "/own");
}

Result<Boxes> make_boxes(const Options& options, const Locations& locations) {
  std::string why_not;
  Cgroups cgroups = Cgroups::detect(why_not);
  if (!cgroups.available()) {
    std::cerr << "dbtable-grade: no control groups (" << why_not
              << "): memory and CPU time are limited per process, processes per uid\n";
  }
  std::string no_uids;
  std::shared_ptr<UidPool> uids = box_uids(&no_uids);
  if (uids == nullptr && geteuid() == 0) {
    std::cerr << "dbtable-grade: no uid per box (" << no_uids
              << "): every box runs as root, and the process limit per uid does not hold\n";
  }
  Boxes boxes;
  Sandbox sandbox;
  if (options.no_sandbox) {
    boxes.no_sandbox_reason = "--no-sandbox was given";
    // Said where the grading is shown to students, so that it is plain
    // whether the sandbox was turned off by choice or by necessity.
    if (options.gradescope) {
      boxes.no_sandbox_reason +=
          probe_sandbox(locations.supervisor, cgroups, uids, why_not).active()
              ? ", though bubblewrap works here"
              : "; " + why_not;
    }
  } else {
    sandbox = probe_sandbox(locations.supervisor, cgroups, uids, why_not);
    boxes.no_sandbox_reason = why_not;
    if (!sandbox.active()) {
      return grader_failure("cannot grade in a sandbox: " + why_not +
                            ". Run dbtable-grade --check-sandbox for the details, or grade "
                            "without a sandbox with --no-sandbox.");
    }
  }
  boxes.runner =
      std::make_unique<Runner>(sandbox, locations.supervisor, std::move(cgroups), std::move(uids));
  return boxes;
}

Limits compiler_limits(const Options& options) {
  Limits build;
  build.timeout_seconds = kBuildTimeoutSeconds;
  build.cpu_seconds = kBuildCpuSeconds;
  build.memory_bytes = static_cast<uint64_t>(options.build_memory_mib) * kMiB;
  build.processes = kBuildProcesses;
  build.file_bytes = kBuildFileBytes;
  build.tmp_bytes = kBuildFileBytes;
  build.output_bytes = kBuildLogBytes;
  build.error_bytes = kBuildLogBytes;
  return build;
}

Limits scenario_limits(const Options& options) {
  const size_t output_bytes = static_cast<size_t>(options.output_limit_kib) * kKiB;
  Limits run;
  run.timeout_seconds = options.timeout_seconds;
  run.cpu_seconds = options.cpu_seconds > 0 ? options.cpu_seconds : options.timeout_seconds;
  run.memory_bytes = static_cast<uint64_t>(options.memory_mib) * kMiB;
  run.processes = options.processes;
  run.file_bytes = kRunFileBytes;
  run.tmp_bytes = kRunFileBytes;
  run.output_bytes = output_bytes;
  run.error_bytes = output_bytes;
  return run;
}

std::unique_ptr<MemoryBudget> build_memory_budget(const Options& options) {
  const auto build = static_cast<uint64_t>(options.build_memory_mib);
  uint64_t total = grader_available_mib();
  if (total == 0) {
    total = build * static_cast<uint64_t>(options.jobs > 0 ? options.jobs : core_count());
  }
  if (build > total) {
    std::cerr << "dbtable-grade: a build may take " << build << " MiB (--build-memory), more than "
              << total << " MiB available: builds run one at a time\n";
  }
  return std::make_unique<MemoryBudget>(total);
}

std::vector<std::string> hidden_dirs(const Locations& found) {
  std::vector<std::string> hidden;
  for (const std::string& dir :
       {found.scenarios_dir, fs::path(found.judge).parent_path().string()}) {
    if (dir.rfind("/usr/", 0) == 0) hidden.push_back(dir);
  }
  return hidden;
}

std::unique_ptr<BuildCache> set_grading(const Options& options, const Runner& runner,
                                        const Locations& found, const Locations& locations,
                                        GradingSettings& settings) {
  settings.build.compiler = find_compiler();
  settings.build.compiler_mounts =
      compiler_mounts(runner, settings.build.compiler, settings.build.compiler_refused);
  if (!settings.build.compiler_refused.empty()) {
    std::cerr << "dbtable-grade: " << printable(settings.build.compiler_refused) << "\n";
  }
  settings.build.host_dir = locations.host_dir;
  // The check runs on the host built with the sanitizers; without the
  // check, nothing is built or run with them.
  settings.build.sanitized = !options.no_explore;
  std::unique_ptr<BuildCache> cache = open_build_cache(options);
  settings.build.cache = cache.get();
  settings.judge = locations.judge;
  settings.hidden = hidden_dirs(found);
  settings.build.limits = compiler_limits(options);
  settings.build.warning_flags = options.warning_flags;
  settings.run_limits = scenario_limits(options);
  settings.jobs = options.jobs > 0 ? options.jobs : core_count();
  settings.explore.subject = [&runner, &settings](const Build& build, const std::string& dir,
                                                  bool exact) {
    explore::HostSettings hosts = explore_hosts(runner, settings, build, dir);
    hosts.pipelined = !exact;
    return explore::remote_library(hosts);
  };
  return cache;
}

}  // namespace dbgrade
