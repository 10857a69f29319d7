// dbtable-grade: grades a class of db_table submissions. Each submission is
// built against the grader's scenarios and every scenario runs in a
// sandboxed process of its own; the reports, score tables and a summary are
// written to the output directory.
//
// With --gradescope it grades one submission and writes results.json
// instead; with --junit it also writes the results as JUnit XML.
//
// One --out is one class: a grading updates it, each submission graded
// replacing its own entry, and every class-level output is rebuilt from the
// records of all its submissions (see class_dir.h).
//
// With --replay OUT/NAME it builds and runs NAME's counterexample in the
// grader's boxes instead (exit status 0 when it now matches, 1 when it still
// differs or the grader failed, 2 when there is nothing to replay as asked).
//
// Exit status: 0 when every submission was graded (whatever the scores), 1
// when grading could not go on (no compiler, no sandbox without
// --no-sandbox), a run had the verdict ERROR or a differential check the
// state error, 2 for a usage error or an output that cannot be written
// (found before anything is graded), 128 plus the signal's number when a
// signal stopped it.
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/class_dir.h"
#include "cli/course_options.h"
#include "cli/locations.h"
#include "cli/naming.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "grading/build_cache.h"
#include "grading/grading.h"
#include "grading/memory_budget.h"
#include "grading/replay.h"
#include "grading/scenarios.h"
#include "grading/sources.h"
#include "grading/submission_files.h"
#include "model/results.h"
#include "pages/pages.h"
#include "report/feedback.h"
#include "report/gradebook.h"
#include "report/gradescope.h"
#include "report/junit.h"
#include "report/outputs.h"
#include "report/similarity_report.h"
#include "run/box_tmp.h"
#include "run/cgroup.h"
#include "run/leftovers.h"
#include "run/probe.h"
#include "text/write_file.h"

namespace {

namespace fs = std::filesystem;
using namespace dbgrade;  // NOLINT(google-build-using-namespace): the program's own namespace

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
// The exit status after a signal, as a shell gives it: this plus the
// signal's number.
constexpr int kSignalExitBase = 128;
// How often, and how far apart, a stopped grading removes its scratch space.
constexpr int kRemoveTries = 50;
constexpr std::chrono::milliseconds kRemovePause{20};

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

// Set by a stop signal: what is still being graded is no result, and the
// signal's thread ends the program.
std::atomic<bool> g_stopped{false};

// The class being graded, and how its class-level outputs are written:
// after each submission, at the end, and by a stop signal's thread.
void write_course_outputs(const Options& options, const std::vector<RosterEntry>& roster,
                          const ClassResults& results);

struct ClassOutputs {
  std::mutex mutex;         // held while the class or its outputs change
  ClassDir* dir = nullptr;  // null until grading begins, and with --gradescope
  const Options* options = nullptr;
  std::vector<Scenario> scenarios;
  Limits limits;
  Enforcement enforcement;

  CoursePolicy course;              // the course's settings in force
  std::string starter;              // the code every student was given, for the similarity hints
  std::vector<RosterEntry> roster;  // for gradebook.csv; empty without --roster

  // The tables, scores.json and index.html; and, when `last`, the JUnit
  // XML, the similarity hints over the whole class, the feedback bundles
  // and the gradebook. Call with `mutex` held.
  [[nodiscard]] ClassResults write(bool last) const {
    ClassResults all = dir->results(scenarios);
    all.course = course;
    if (last) all.similarity = compare_sources(all, starter, options->similarity_threshold);
    write_class_files(options->out, all, limits, enforcement);
    write_index_page(options->out, all);
    if (last) {
      if (!options->junit.empty()) write_file(options->junit, junit_xml(all));
      write_course_outputs(*options, roster, all);
    }
    return all;
  }
};
ClassOutputs g_class;

// A private scratch directory, removed when grading ends; its lock, held
// until then, tells other gradings that it is in use.
class WorkDir {
 public:
  WorkDir() : dir_(make_scratch_dir(scratch_root())) {}
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  WorkDir(WorkDir&&) = delete;
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(dir_.path, ec);
  }
  [[nodiscard]] const std::string& path() const { return dir_.path; }

 private:
  ScratchDir dir_;
};

// Where boxes find dbtable-grade's own files: as root, every box has a uid
// of its own, and reads copies in `work` (see stage_locations), which those
// uids may pass through but not list.
Locations box_locations(const Locations& found, const WorkDir& work) {
  // Boxes without a sandbox make their temporary directories in it, so
  // that a stop signal removes them with it.
  set_box_tmp_parent(work.path());
  if (geteuid() != 0) return found;
  fs::permissions(work.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return stage_locations(found, work.path() + "/own");
}

// Ctrl-C, SIGTERM or SIGHUP end the grading: every run's control group is
// emptied and removed, the scratch directory is removed, and every run, told
// by its parent's death, stops and cleans up.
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
    g_stopped = true;
    remove_live_groups();
    // What finished, with the rest of the class not graded.
    {
      const std::lock_guard<std::mutex> lock(g_class.mutex);
      if (g_class.dir != nullptr) {
        try {
          std::cout << summary_table(g_class.write(true)) << std::flush;
        } catch (const std::exception& e) {
          std::cerr << "dbtable-grade: " << printable(e.what()) << "\n";
        }
      }
    }
    // Workers may still make folders in it until the end: it is removed
    // until it stays gone for a moment.
    std::error_code ec;
    for (int i = 0; i < kRemoveTries; ++i) {
      fs::remove_all(dir, ec);
      std::this_thread::sleep_for(kRemovePause);
      if (!fs::exists(dir, ec)) break;
    }
    std::fputs("\ndbtable-grade: stopped\n", stderr);
    _exit(kSignalExitBase + signal);
  }).detach();
}

// How the boxes of this machine are made: control groups, a uid per box and
// the sandbox, each said once on standard error when it is missing.
// Returns null when grading must not go on (no sandbox, not asked for).
// `no_sandbox_reason` is set to why the boxes have no sandbox: that
// --no-sandbox was given (and whether one would have worked), or what
// probing it said.
std::unique_ptr<Runner> make_runner(const Options& options, const Locations& locations,
                                    std::string& no_sandbox_reason) {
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
  Sandbox sandbox;
  if (options.no_sandbox) {
    no_sandbox_reason = "--no-sandbox was given";
    // Said where the grading is shown to students, so that it is plain
    // whether the sandbox was turned off by choice or by necessity.
    if (options.gradescope) {
      no_sandbox_reason += probe_sandbox(locations.supervisor, cgroups, uids, why_not).active()
                               ? ", though bubblewrap works here"
                               : "; " + why_not;
    }
  } else {
    sandbox = probe_sandbox(locations.supervisor, cgroups, uids, why_not);
    no_sandbox_reason = why_not;
    if (!sandbox.active()) {
      std::cerr << "dbtable-grade: cannot grade in a sandbox: " << why_not
                << ". Run dbtable-grade --check-sandbox for the details, or grade without a "
                   "sandbox with --no-sandbox.\n";
      return nullptr;
    }
  }
  return std::make_unique<Runner>(sandbox, locations.supervisor, std::move(cgroups),
                                  std::move(uids));
}

// The compiler's limits, which are not the scenarios' to set but for its
// memory (--build-memory).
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

// The limits of each of a scenario's boxes, as the options set them.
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

// The memory that builds at once may hold: what this process may still use
// (see grader_available_mib), or, when that cannot be read, room for every
// job's build. Said once when one build alone is larger.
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

// What the library's boxes hide: installed under /usr, the judge and the
// scenarios' sources would be in them, as they show /usr.
std::vector<std::string> hidden_dirs(const Locations& found) {
  std::vector<std::string> hidden;
  for (const std::string& dir :
       {found.scenarios_dir, fs::path(found.judge).parent_path().string()}) {
    if (dir.rfind("/usr/", 0) == 0) hidden.push_back(dir);
  }
  return hidden;
}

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

// --replay OUT/NAME: the counterexample built and run in the boxes and with
// the limits that grading uses. 0: it matches, 1: it still differs or the
// grader failed, 2: nothing to replay as asked.
int replay_counterexample(const Options& options) {
  ReplayTarget target;
  try {
    target = find_replay_target(options.replay);
  } catch (const ReplayRefused& e) {
    std::cerr << "dbtable-grade: --replay: " << printable(e.what()) << "\n";
    return 2;
  }
  const WorkDir work;
  stop_on_signals(work.path());
  const Locations found = find_locations();
  const Locations locations = box_locations(found, work);
  std::string no_sandbox_reason;
  const GroupParent group_parent;
  const std::unique_ptr<Runner> runner = make_runner(options, locations, no_sandbox_reason);
  if (runner == nullptr) return 1;
  ReplaySettings settings;
  settings.build.compiler = find_compiler();
  settings.build.compiler_mounts =
      compiler_mounts(*runner, settings.build.compiler, settings.build.compiler_refused);
  settings.build.limits = compiler_limits(options);
  // The limits the class was graded with, where scores.json has them.
  settings.run_limits = target.limits ? *target.limits : scenario_limits(options);
  settings.hidden = hidden_dirs(found);
  settings.work = work.path() + "/replay";
  try {
    return replay(*runner, settings, target, std::cout, std::cerr);
  } catch (const ReplayRefused& e) {
    std::cerr << "dbtable-grade: --replay: " << printable(e.what()) << "\n";
    return 2;
  } catch (const std::exception& e) {
    // A compiler's log keeps its lines.
    std::cerr << "dbtable-grade: --replay: " << terminal_text(e.what()) << "\n";
    return 1;
  }
}

// What --gradescope writes at its end: results.json, and the JUnit XML
// when asked for.
void write_gradescope_outputs(const Options& options, const Runner& runner,
                              const std::string& no_sandbox_reason, const Limits& limits,
                              const ClassResults& results, double seconds) {
  GradescopeSettings gradescope;
  gradescope.visibility = options.gradescope_visibility;
  // The course's own, where the command line said nothing.
  const CoursePolicy& course = results.course;
  const bool visibility_given = options.given.count("--gradescope-check-visibility") != 0;
  gradescope.check_visibility = !visibility_given && !course.check_visibility.empty()
                                    ? course.check_visibility
                                    : options.gradescope_check_visibility;
  const std::string detail =
      options.given.count("--gradescope-check-detail") == 0 && !course.file.empty()
          ? course.counterexample
          : options.gradescope_check_detail;
  for (size_t i = 0; i < std::size(kCheckDetails); ++i) {
    if (detail == kCheckDetails[i]) gradescope.check_detail = static_cast<CheckDetail>(i);
  }
  gradescope.isolation = observe_isolation(runner.sandbox().active(), runner.drops_root(),
                                           runner.cgroups().version(), no_sandbox_reason, limits);
  gradescope.isolation.network_filter = network_filter_problem().empty();
  gradescope.isolation.autograder_root = autograder_root();
  if (!gradescope.isolation.autograder_root.empty()) {
    gradescope.isolation.autograder_open =
        autograder_dirs_open_to_boxes(gradescope.isolation.autograder_root);
  }
  gradescope.execution_seconds = seconds;
  write_file(fs::path(options.out) / "results.json",
             gradescope_json(results, results.submissions.front(), gradescope));
  if (!options.junit.empty()) write_file(options.junit, junit_xml(results));
}

// Why the outputs cannot be written, naming the first that cannot; "" when
// all can.
std::string unwritable_output(const Options& options) {
  std::string problem = output_problem(options.out);
  if (!problem.empty()) return "--out " + options.out + ": " + problem;
  if (options.junit.empty()) return "";
  const fs::path junit = options.junit;
  std::error_code ec;
  if (fs::is_directory(junit, ec)) return "--junit " + options.junit + ": a directory";
  problem = output_problem(junit.has_parent_path() ? junit.parent_path() : fs::path("."));
  return problem.empty() ? "" : "--junit " + options.junit + ": " + problem;
}

// --out and --junit with their links resolved, once they exist: every
// output is then written following no link (text/write_file.h), so that
// none planted in --out leads a write or a removal outside it.
void with_canonical_outputs(Options& options) {
  options.out = fs::canonical(options.out).string();
  if (!options.junit.empty()) {
    const fs::path junit = fs::absolute(options.junit);
    options.junit = (fs::canonical(junit.parent_path()) / junit.filename()).string();
  }
}

// The options that shape a result, as they would be given: --resume keeps
// no result graded under other ones.
std::string shaping_options(const Options& options, const Limits& run) {
  std::ostringstream text;
  text << "--timeout " << options.timeout_seconds << " --cpu " << run.cpu_seconds << " --memory "
       << options.memory_mib << " --processes " << options.processes << " --output-limit "
       << options.output_limit_kib;
  if (options.no_sandbox) text << " --no-sandbox";
  if (options.no_explore) {
    text << " --no-explore";
  } else {
    text << " --explore-seconds " << options.explore_seconds;
    if (options.explore_decisions) text << " --explore-decisions";
  }
  return text.str();
}

// Now, in UTC: "2026-12-31T19:07:27Z".
std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> text{};  // NOLINT(readability-magic-numbers): room for the 20 characters
  return {text.data(), std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc)};
}

// Whether `record` is what grading `entry` now would give: complete, from
// the same sources, path, options, seed, scenarios and version, with no run
// the grader failed to carry out.
bool up_to_date(const Record& record, const GradingMark& now, const std::string& path,
                const std::vector<Scenario>& scenarios) {
  const SubmissionResult& r = record.result;
  if (r.path != path || r.mark.sources != now.sources || r.mark.options != now.options ||
      r.mark.version != now.version || r.mark.seed != now.seed ||
      record.scenarios.size() != scenarios.size()) {
    return false;
  }
  for (size_t k = 0; k < scenarios.size(); ++k) {
    const Scenario& a = record.scenarios[k];
    const Scenario& b = scenarios[k];
    if (a.number != b.number || a.label != b.label || a.points != b.points) return false;
  }
  return std::none_of(r.runs.begin(), r.runs.end(),
                      [](const RunResult& run) { return run.verdict == Verdict::kError; });
}

// --gradescope: one submission, graded into results.json.
int grade_for_gradescope(const Options& options, const Runner& runner,
                         const GradingSettings& settings, const std::vector<Scenario>& scenarios,
                         const std::string& path, const std::string& no_sandbox_reason,
                         std::chrono::steady_clock::time_point started) {
  const std::vector<std::string> names = unique_names(options.submissions);
  ClassResults results = grade_class(runner, settings, scenarios, {{names.front(), path}},
                                     [](const SubmissionResult&) {});
  results.course = settings.course;
  while (g_stopped) pause();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  write_gradescope_outputs(options, runner, no_sandbox_reason, settings.run_limits, results,
                           took.count());
  remove_group_parent();
  std::cout << summary_table(results) << std::flush;
  return error_count(results) > 0 || check_error_count(results) > 0 ? 1 : 0;
}

// Why `entry` is not named as its folder or archive is (renamed_because),
// said on standard error; "" when it is.
std::string said_if_renamed(const ClassEntry& entry) {
  std::string renamed = renamed_because(entry.path);
  if (!renamed.empty()) {
    std::cerr << "dbtable-grade: " << printable(entry.path) << ": named " << printable(entry.name)
              << ": " << printable(renamed) << "\n";
  }
  return renamed;
}

// Writes each submission's folder and the class-level outputs as soon as
// it is finished, so that an interrupted grading leaves them; each result
// with the mark it was graded under.
class ClassCommits {
 public:
  ClassCommits(ClassDir& class_dir, const std::vector<Scenario>& scenarios,
               std::map<std::string, GradingMark> marks)
      : class_dir_(class_dir), marks_(std::move(marks)) {
    pages_.scenarios = scenarios;
  }

  void commit(SubmissionResult s) {
    const double seconds = s.mark.seconds;
    s.mark = marks_[s.name];
    s.mark.seconds = seconds;
    s.mark.graded_at = utc_now();
    class_dir_.commit(pages_, s);
    committed_.insert(s.name);
  }
  [[nodiscard]] bool committed(const std::string& name) const {
    return committed_.count(name) != 0;
  }

 private:
  ClassDir& class_dir_;
  std::map<std::string, GradingMark> marks_;  // by name
  ClassResults pages_;                        // what a report page needs of the class
  std::set<std::string> committed_;
};

// The class in `out`: the submissions of `paths` graded into it, each as
// soon as it finishes, then every class-level output and the summary.
int grade_into_class(const Options& options, const Runner& runner, const GradingSettings& settings,
                     const std::vector<Scenario>& scenarios, const std::vector<std::string>& paths,
                     ClassDir& class_dir, std::optional<uint64_t> seed) {
  // The class: this grading's submissions among the earlier ones, each with
  // the mark its result will carry; with --resume, those whose record is
  // what grading them again would give are kept.
  const std::string shaping = shaping_options(options, settings.run_limits);
  std::vector<SubmissionEntry> entries;
  std::map<std::string, GradingMark> marks;  // by name
  size_t kept = 0;
  {
    const std::lock_guard<std::mutex> lock(g_class.mutex);
    for (const ClassEntry& entry :
         class_dir.admit(paths, reserved_names(options.out, options.junit))) {
      const std::string renamed = said_if_renamed(entry);
      GradingMark mark;
      mark.options = shaping;
      if (settings.explore.enabled) mark.seed = *seed;
      mark.sources = sources_digest(entry.path);
      mark.version = DBTABLE_GRADE_VERSION;
      const Record* record = class_dir.record(entry.name);
      if (options.resume && record != nullptr && up_to_date(*record, mark, entry.path, scenarios)) {
        ++kept;
        continue;
      }
      entries.push_back({entry.name, entry.path, class_dir.earlier_calls(entry.name), renamed});
      marks[entry.name] = mark;
    }
    class_dir.begin(settings.explore.enabled ? seed : std::nullopt);
    g_class.options = &options;
    g_class.scenarios = scenarios;
    g_class.limits = settings.run_limits;
    g_class.enforcement.sandbox = runner.sandbox().active();
    g_class.enforcement.cgroup_version = runner.cgroups().version();
    g_class.enforcement.own_uids = runner.drops_root();
    g_class.dir = &class_dir;
  }
  if (kept > 0) {
    std::cerr << "dbtable-grade: " << kept << (kept == 1 ? " submission" : " submissions")
              << " unchanged since graded, kept (--resume)\n";
  }

  ClassCommits commits(class_dir, scenarios, std::move(marks));
  std::map<std::string, size_t> index_of;  // name -> place among this grading's entries
  for (size_t i = 0; i < entries.size(); ++i) index_of[entries[i].name] = i;
  Progress progress(stderr, entries.size(), Progress::mode_for(STDERR_FILENO, options.quiet));
  const ClassResults results = grade_class(
      runner, settings, scenarios, entries,
      [&](const SubmissionResult& s) {
        const std::lock_guard<std::mutex> lock(g_class.mutex);
        if (g_stopped) return;  // its runs were cut short by the stop
        progress.finished(index_of[s.name], s);
        commits.commit(s);
        static_cast<void>(g_class.write(false));
      },
      [&progress](size_t i) {
        if (!g_stopped) progress.started(i);
      });
  // Stopped: the signal's thread writes the class and ends the program.
  while (g_stopped) pause();
  progress.done();
  int status = error_count(results) > 0 || check_error_count(results) > 0 ? 1 : 0;
  {
    const std::lock_guard<std::mutex> lock(g_class.mutex);
    // A folder that could not be written when its submission finished is
    // tried once more.
    for (const SubmissionResult& s : results.submissions) {
      if (commits.committed(s.name)) continue;
      try {
        commits.commit(s);
      } catch (const std::exception& e) {
        std::cerr << "dbtable-grade: " << printable(e.what()) << "\n";
        status = 1;
      }
    }
    const ClassResults all = class_dir.results(scenarios);
    std::cout << summary_table(all) << std::flush;
    try {
      static_cast<void>(g_class.write(true));
    } catch (const std::exception& e) {
      std::cerr << "dbtable-grade: " << printable(e.what()) << "\n";
      status = 1;
    }
    g_class.dir = nullptr;
  }
  remove_group_parent();
  return status;
}

// Every course setting at its default, as a file to edit.
std::string print_course(const Options& options) {
  std::vector<DefaultScenario> scenarios;
  for (const Scenario& s : read_scenarios(find_locations().scenarios_dir + "/main.cpp")) {
    scenarios.push_back({s.number, s.label, s.points});
  }
  CourseDefaults defaults;
  defaults.check_seconds = options.explore_seconds;
  defaults.timeout = options.timeout_seconds;
  defaults.memory = options.memory_mib;
  defaults.processes = options.processes;
  defaults.output_limit = options.output_limit_kib;
  defaults.build_memory = options.build_memory_mib;
  defaults.check_sequences = options.explore_sequences;
  return default_course(scenarios, defaults);
}

// What a grading writes besides the score tables and pages: the feedback
// bundles, and gradebook.csv with a roster, whose students without a
// submission and submissions without a student are named on standard error.
void write_course_outputs(const Options& options, const std::vector<RosterEntry>& roster,
                          const ClassResults& results) {
  const fs::path out = options.out;
  FeedbackSettings feedback;
  feedback.hidden = hidden_scenarios(results.course, results.scenarios);
  feedback.counterexample = results.course.counterexample;
  write_feedback(out, results, feedback);
  if (options.roster.empty()) return;
  const Gradebook book = gradebook(results, roster, gradebook_layout(options.gradebook_layout),
                                   options.gradebook_assignment);
  write_file(out / "gradebook.csv", book.csv);
  for (const std::string& student : book.absent) {
    std::cerr << "dbtable-grade: gradebook: student " << printable(student)
              << " has no submission: 0 points\n";
  }
  for (const std::string& name : book.unlisted) {
    std::cerr << "dbtable-grade: gradebook: submission " << printable(name)
              << " is on no row of the roster\n";
  }
}

// What a grading reads before anything else: the scenarios, the course
// file, checked whole, and the roster.
struct GradingInputs {
  Course course;
  std::vector<Scenario> scenarios;
  std::vector<RosterEntry> roster;
};

// Reads them into `in`; false, having said why, when the course file or the
// roster is wrong (a usage error).
bool read_inputs(const Options& given, GradingInputs& in) {
  try {
    in.scenarios = read_scenarios(find_locations().scenarios_dir + "/main.cpp");
    if (!given.course.empty()) {
      in.course = read_course(given.course, static_cast<int>(in.scenarios.size()));
    }
    if (!given.roster.empty()) in.roster = read_roster(given.roster);
  } catch (const CourseError& e) {
    std::cerr << "dbtable-grade: --course " << printable(e.what()) << "\n";
    return false;
  } catch (const RosterError& e) {
    std::cerr << "dbtable-grade: --roster " << printable(e.what()) << "\n";
    return false;
  }
  return true;
}

// Whether every output can be written, and --junit FILE beside the files of
// --out replaces none of them; says why not.
bool outputs_writable(const Options& options) {
  const std::string unwritable = unwritable_output(options);
  if (!unwritable.empty()) {
    std::cerr << "dbtable-grade: cannot write " << printable(unwritable) << "\n";
    return false;
  }
  const fs::path junit_under = path_under(options.out, options.junit);
  for (const std::string& own : own_file_names()) {
    if (junit_under == own) {
      std::cerr << "dbtable-grade: --junit " << printable(options.junit) << ": would replace "
                << own << " of --out\n";
      return false;
    }
  }
  return true;
}

// The starter code, read before any build so that an unreadable one costs
// nothing; only its first part is compared, like a submission's. False,
// having said why, when it cannot be read.
bool read_starter(const Options& options, std::string& starter) {
  if (options.starter.empty()) return true;
  std::ifstream in(options.starter, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "dbtable-grade: --starter " << printable(options.starter) << ": cannot be read\n";
    return false;
  }
  starter = text.str().substr(0, kMaxSimilaritySourceBytes);
  return true;
}

// The check's settings: one seed for the whole class, so that every
// submission meets the same sequences; reported in every report, and
// repeated by --explore-seed. --resume goes on with the class's own.
void set_explore(const Options& options, const ClassDir* class_dir, GradingSettings& settings,
                 std::optional<uint64_t>& seed) {
  settings.explore.enabled = !options.no_explore;
  seed = options.explore_seed;
  if (!seed && options.resume && class_dir != nullptr) seed = class_dir->seed();
  if (!seed) seed = draw_seed();
  settings.explore.check.seed = *seed;
  settings.explore.check.max_sequences = options.explore_sequences;
  settings.explore.check.seconds = options.explore_seconds;
  settings.explore.check.generator.decisions = options.explore_decisions;
}

// Fills `settings` for a grading by `runner`. The check's hosts are made
// from `settings` itself, which must outlive the grading. Returns the build
// cache that `settings` points at (or none), which must outlive it too.
[[nodiscard]] std::unique_ptr<BuildCache> set_grading(const Options& options, const Runner& runner,
                                                      const Locations& found,
                                                      const Locations& locations,
                                                      GradingSettings& settings) {
  settings.build.compiler = find_compiler();
  settings.build.compiler_mounts =
      compiler_mounts(runner, settings.build.compiler, settings.build.compiler_refused);
  if (!settings.build.compiler_refused.empty()) {
    std::cerr << "dbtable-grade: " << printable(settings.build.compiler_refused) << "\n";
  }
  settings.build.host_dir = locations.host_dir;
  std::unique_ptr<BuildCache> cache = open_build_cache(options);
  settings.build.cache = cache.get();
  settings.judge = locations.judge;
  settings.hidden = hidden_dirs(found);
  settings.build.limits = compiler_limits(options);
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

// The submissions' absolute paths: a class folder given alone stands for
// its submissions (Gradescope's upload is one submission, whatever it
// holds).
std::vector<std::string> submission_entries(const Options& options) {
  std::vector<std::string> said;
  const std::vector<std::string> operands =
      options.gradescope ? options.submissions : submission_paths(options.submissions, said);
  for (const std::string& line : said) std::cerr << "dbtable-grade: " << line << "\n";
  std::vector<std::string> paths;
  paths.reserve(operands.size());
  for (const std::string& path : operands) {
    paths.push_back(fs::absolute(path).lexically_normal().string());
  }
  return paths;
}

int grade(const Options& given) {
  // A course file is read, and checked whole, before anything else is done.
  GradingInputs in;
  if (!read_inputs(given, in)) return 2;
  Options options = with_course(given, in.course);
  const std::vector<Scenario> scenarios = with_points(std::move(in.scenarios), in.course);
  const auto started = std::chrono::steady_clock::now();
  // Every output is checked before anything is graded.
  if (!outputs_writable(options)) return 2;
  with_canonical_outputs(options);
  std::unique_ptr<ClassDir> class_dir;
  if (!options.gradescope) {
    class_dir = std::make_unique<ClassDir>(options.out);
    for (const std::string& line : class_dir->said()) {
      std::cerr << "dbtable-grade: " << printable(line) << "\n";
    }
    if (options.fresh) class_dir->start_over();
  }

  const WorkDir work;
  stop_on_signals(work.path());
  std::string starter;
  if (!read_starter(options, starter)) return 2;

  // What gradings killed outright left, before this one makes groups that
  // may be named like theirs.
  std::cerr << reclaimed_message(reclaim_leftovers(work.path())) << std::flush;
  const Locations found = find_locations();
  const Locations locations = box_locations(found, work);
  std::string no_sandbox_reason;
  const GroupParent group_parent;
  const std::unique_ptr<Runner> runner = make_runner(options, locations, no_sandbox_reason);
  if (runner == nullptr) return 1;

  GradingSettings settings;
  const std::unique_ptr<BuildCache> cache =
      set_grading(options, *runner, found, locations, settings);
  const std::unique_ptr<MemoryBudget> build_memory = build_memory_budget(options);
  settings.build.memory = build_memory.get();
  std::optional<uint64_t> seed;
  set_explore(options, class_dir.get(), settings, seed);
  settings.work_dir = work.path();
  settings.course = course_policy(in.course, scenarios);

  const std::vector<std::string> paths = submission_entries(options);
  if (options.gradescope) {
    return grade_for_gradescope(options, *runner, settings, scenarios, paths.front(),
                                no_sandbox_reason, started);
  }
  {
    const std::lock_guard<std::mutex> lock(g_class.mutex);
    g_class.course = settings.course;
    g_class.starter = starter;
    g_class.roster = in.roster;
  }
  return grade_into_class(options, *runner, settings, scenarios, paths, *class_dir, seed);
}

}  // namespace

int main(int argc, char* argv[]) {
  // A write to a pipe whose reader has gone (a library's host that ended)
  // is an error, EPIPE, not this program's death. Set here and nowhere
  // else; every box starts with every signal at its default all the same.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::perror("dbtable-grade: SIGPIPE");
    return 1;
  }
  // Not dumpable: no box may read this process's descriptors or trace it,
  // whatever uid it runs under.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    std::perror("dbtable-grade: PR_SET_DUMPABLE");
    return 1;
  }
  const Parsed parsed = parse_options(argc, argv, DBTABLE_GRADE_VERSION);
  if (parsed.action == Parsed::Action::kExit) {
    (parsed.exit_status == 0 ? std::cout : std::cerr) << parsed.message << std::flush;
    return parsed.exit_status;
  }
  try {
    if (parsed.options.print_course) {
      std::cout << print_course(parsed.options) << std::flush;
      return 0;
    }
    if (parsed.options.check_sandbox) {
      const WorkDir work;
      return check_sandbox(std::cout, box_locations(find_locations(), work).supervisor);
    }
    if (!parsed.options.replay.empty()) return replay_counterexample(parsed.options);
    return grade(parsed.options);
  } catch (const std::exception& e) {
    std::cerr << "dbtable-grade: " << printable(e.what()) << "\n";
    return 1;
  }
}
