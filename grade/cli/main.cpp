// dbtable-grade: grades a class of db_table submissions. Each submission is
// built against the grader's scenarios and every scenario runs in a
// sandboxed process of its own; the reports, score tables and a summary are
// written to the output directory.
//
// Exit status: 0 when every submission was graded (whatever the scores), 1
// when grading could not go on (no compiler, an output directory that
// cannot be written), 2 for a usage error.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/locations.h"
#include "cli/naming.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "grading/grading.h"
#include "grading/results.h"
#include "grading/scenarios.h"
#include "pages/pages.h"
#include "report/outputs.h"

namespace {

namespace fs = std::filesystem;
using namespace dbgrade;  // NOLINT(google-build-using-namespace): the program's own namespace

constexpr uint64_t kMiB = uint64_t{1} << 20U;
constexpr size_t kKiB = size_t{1} << 10U;

// Limits of the compiler, which are not the scenarios' to set.
constexpr int kBuildTimeoutSeconds = 120;
constexpr uint64_t kBuildMemory = 4096 * kMiB;
constexpr uint64_t kBuildFileBytes = 512 * kMiB;
constexpr size_t kBuildLogBytes = 1024 * kKiB;
// What a scenario may write into its private /tmp, file by file and in all.
constexpr uint64_t kRunFileBytes = 64 * kMiB;
// The exit status after a signal, as a shell gives it: this plus the
// signal's number.
constexpr int kSignalExitBase = 128;

int core_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// A seed for the differential check, different from run to run.
uint64_t draw_seed() {
  constexpr unsigned kHalf = 32;  // random_device gives 32 bits at a time
  std::random_device device;
  return (uint64_t{device()} << kHalf) ^ device();
}

// A private scratch directory, removed when grading ends.
class WorkDir {
 public:
  WorkDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dbtable-grade.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a scratch directory under " + pattern);
    }
    path_ = pattern;
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  WorkDir(WorkDir&&) = delete;
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Ctrl-C, SIGTERM or SIGHUP end the grading: the scratch directory is
// removed, and every run, told by its parent's death, stops and cleans up.
// The signals are blocked in every thread and taken by one of its own.
void stop_on_signals(const std::string& work_dir) {
  static std::string dir;
  dir = work_dir;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int signal = 0;
    sigwait(&stops, &signal);
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::fputs("\ndbtable-grade: stopped\n", stderr);
    _exit(kSignalExitBase + signal);
  }).detach();
}

int grade(const Options& options) {
  std::error_code ec;
  const fs::path out = options.out;
  if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
    std::cerr << "dbtable-grade: --out " << printable(options.out) << ": not a directory\n";
    return 2;
  }
  fs::create_directories(out);

  const Locations locations = find_locations();
  const std::vector<Scenario> scenarios = read_scenarios(locations.scenarios_dir + "/main.cpp");
  std::string notice;
  Runner runner(Sandbox::detect(options.no_sandbox, notice), locations.supervisor);
  if (!notice.empty()) std::cerr << "dbtable-grade: " << notice << "\n";

  const WorkDir work;
  stop_on_signals(work.path());
  GradingSettings settings;
  settings.build.compiler = find_compiler();
  settings.build.host_dir = locations.host_dir;
  settings.judge = locations.judge;
  // Installed under /usr, the judge and the scenarios' sources would be in
  // the library's box, which shows /usr.
  for (const std::string& dir :
       {locations.scenarios_dir, fs::path(locations.judge).parent_path().string()}) {
    if (dir.rfind("/usr/", 0) == 0) settings.hidden.push_back(dir);
  }
  settings.build.limits = {kBuildTimeoutSeconds, kBuildMemory,   kBuildFileBytes,
                           kBuildFileBytes,      kBuildLogBytes, kBuildLogBytes};
  const size_t output_bytes = static_cast<size_t>(options.output_limit_kib) * kKiB;
  settings.run_limits = {options.timeout_seconds,
                         static_cast<uint64_t>(options.memory_mib) * kMiB,
                         kRunFileBytes,
                         kRunFileBytes,
                         output_bytes,
                         output_bytes};
  settings.jobs = options.jobs > 0 ? options.jobs : core_count();
  // One seed for the whole class, so that every submission meets the same
  // sequences; reported in every report, and repeated by --explore-seed.
  settings.explore.enabled = !options.no_explore;
  settings.explore.check.seed = options.explore_seed ? *options.explore_seed : draw_seed();
  settings.explore.check.seconds = options.explore_seconds;
  settings.explore.check.generator.decisions = options.explore_decisions;
  settings.explore.subject = [&runner, &settings](const Build& build, const std::string& dir,
                                                  bool exact) {
    explore::HostSettings hosts = explore_hosts(runner, settings, build, dir);
    hosts.pipelined = !exact;
    return explore::remote_library(hosts);
  };
  settings.work_dir = work.path();

  const std::vector<std::string> names = unique_names(options.submissions);
  std::vector<SubmissionEntry> entries;
  entries.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    entries.push_back({names[i], fs::absolute(options.submissions[i]).lexically_normal().string()});
  }

  Progress progress(stderr, entries.size(), isatty(STDERR_FILENO) != 0);
  const ClassResults results =
      grade_class(runner, settings, scenarios, entries, [&](const SubmissionResult& s) {
        write_submission_files(out, scenarios, s);
        progress.finished(s);
      });
  progress.done();
  write_class_files(out, results, settings.run_limits);
  write_pages(out, results);
  std::cout << summary_table(results) << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const Parsed parsed = parse_options(argc, argv, DBTABLE_GRADE_VERSION);
  if (parsed.action == Parsed::Action::kExit) {
    (parsed.exit_status == 0 ? std::cout : std::cerr) << parsed.message << std::flush;
    return parsed.exit_status;
  }
  try {
    return grade(parsed.options);
  } catch (const std::exception& e) {
    std::cerr << "dbtable-grade: " << printable(e.what()) << "\n";
    return 1;
  }
}
