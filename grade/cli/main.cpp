// dbtable-grade: grades a class of db_table submissions. Each submission is
// built against the grader's scenarios and every scenario runs in a
// sandboxed process of its own; the reports, score tables and a summary are
// written to the output directory.
//
// With --gradescope it grades one submission and writes results.json
// instead; with --junit it also writes the results as JUnit XML.
//
// With --replay OUT/NAME it builds and runs NAME's counterexample in the
// grader's boxes instead.
//
// Exit status: 0 when every submission was graded (whatever the scores), 1
// when grading could not go on (no compiler, an output directory that
// cannot be written, no sandbox without --no-sandbox) or a run had the
// verdict ERROR, 2 for a usage error. With --replay: 0 when the
// counterexample now matches, 1 when it still differs or the grader failed,
// 2 when there is nothing to replay as asked.
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/course_options.h"
#include "cli/locations.h"
#include "cli/naming.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "grading/grading.h"
#include "grading/memory_budget.h"
#include "grading/replay.h"
#include "grading/results.h"
#include "grading/scenarios.h"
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
    const int status = replay(*runner, settings, target, std::cout, std::cerr);
    remove_group_parent();
    return status;
  } catch (const ReplayRefused& e) {
    std::cerr << "dbtable-grade: --replay: " << printable(e.what()) << "\n";
    remove_group_parent();
    return 2;
  } catch (const std::exception& e) {
    // A compiler's log keeps its lines.
    std::cerr << "dbtable-grade: --replay: " << terminal_text(e.what()) << "\n";
    remove_group_parent();
    return 1;
  }
}

// What the whole class writes at its end: results.json for --gradescope,
// else the score tables and the pages; and the JUnit XML when asked for.
void write_class_outputs(const Options& options, const Runner& runner,
                         const std::string& no_sandbox_reason, const Limits& limits,
                         const ClassResults& results, double seconds) {
  const fs::path out = options.out;
  if (options.gradescope) {
    GradescopeSettings gradescope;
    gradescope.visibility = options.gradescope_visibility;
    gradescope.check_visibility = options.gradescope_check_visibility;
    for (size_t i = 0; i < std::size(kCheckDetails); ++i) {
      if (options.gradescope_check_detail == kCheckDetails[i]) {
        gradescope.check_detail = static_cast<CheckDetail>(i);
      }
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
    write_file(out / "results.json",
               gradescope_json(results, results.submissions.front(), gradescope));
  } else {
    Enforcement enforcement;
    enforcement.sandbox = runner.sandbox().active();
    enforcement.cgroup_version = runner.cgroups().version();
    enforcement.own_uids = runner.drops_root();
    write_class_files(out, results, limits, enforcement);
    write_pages(out, results);
  }
  if (!options.junit.empty()) {
    const fs::path junit = options.junit;
    if (junit.has_parent_path()) fs::create_directories(junit.parent_path());
    write_file(junit, junit_xml(results));
  }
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
  defaults.build_memory = 2048;
  defaults.check_sequences = 1;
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

int grade(const Options& given) {
  // A course file is read, and checked whole, before anything else is done.
  Course course;
  std::vector<Scenario> scenarios;
  std::vector<RosterEntry> roster;
  try {
    scenarios = read_scenarios(find_locations().scenarios_dir + "/main.cpp");
    if (!given.course.empty()) {
      course = read_course(given.course, static_cast<int>(scenarios.size()));
    }
    if (!given.roster.empty()) roster = read_roster(given.roster);
  } catch (const CourseError& e) {
    std::cerr << "dbtable-grade: --course " << printable(e.what()) << "\n";
    return 2;
  } catch (const RosterError& e) {
    std::cerr << "dbtable-grade: --roster " << printable(e.what()) << "\n";
    return 2;
  }
  const Options options = with_course(given, course);
  scenarios = with_points(std::move(scenarios), course);
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  const fs::path out = options.out;
  if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
    std::cerr << "dbtable-grade: --out " << printable(options.out) << ": not a directory\n";
    return 2;
  }
  fs::create_directories(out);
  // --junit FILE beside the files of --out must not replace one of them.
  const fs::path junit_under = path_under(out, options.junit);
  for (const std::string& own : own_file_names()) {
    if (junit_under == own) {
      std::cerr << "dbtable-grade: --junit " << printable(options.junit) << ": would replace "
                << own << " of --out\n";
      return 2;
    }
  }

  const WorkDir work;
  stop_on_signals(work.path());
  // The starter code, read before any build so that an unreadable one costs
  // nothing; only its first part is compared, like a submission's.
  std::string starter;
  if (!options.starter.empty()) {
    std::ifstream in(options.starter, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
      std::cerr << "dbtable-grade: --starter " << printable(options.starter)
                << ": cannot be read\n";
      return 2;
    }
    starter = text.str().substr(0, kMaxSimilaritySourceBytes);
  }

  // What gradings killed outright left, before this one makes groups that
  // may be named like theirs.
  std::cerr << reclaimed_message(reclaim_leftovers(work.path())) << std::flush;
  const Locations found = find_locations();
  const Locations locations = box_locations(found, work);
  std::string no_sandbox_reason;
  const std::unique_ptr<Runner> runner = make_runner(options, locations, no_sandbox_reason);
  if (runner == nullptr) return 1;

  GradingSettings settings;
  settings.build.compiler = find_compiler();
  settings.build.compiler_mounts =
      compiler_mounts(*runner, settings.build.compiler, settings.build.compiler_refused);
  if (!settings.build.compiler_refused.empty()) {
    std::cerr << "dbtable-grade: " << printable(settings.build.compiler_refused) << "\n";
  }
  settings.build.host_dir = locations.host_dir;
  settings.judge = locations.judge;
  settings.hidden = hidden_dirs(found);
  settings.build.limits = compiler_limits(options);
  const std::unique_ptr<MemoryBudget> build_memory = build_memory_budget(options);
  settings.build.memory = build_memory.get();
  settings.run_limits = scenario_limits(options);
  settings.jobs = options.jobs > 0 ? options.jobs : core_count();
  // One seed for the whole class, so that every submission meets the same
  // sequences; reported in every report, and repeated by --explore-seed.
  settings.explore.enabled = !options.no_explore;
  settings.explore.check.seed = options.explore_seed ? *options.explore_seed : draw_seed();
  settings.explore.check.seconds = options.explore_seconds;
  settings.explore.check.generator.decisions = options.explore_decisions;
  settings.explore.subject = [&runner, &settings](const Build& build, const std::string& dir,
                                                  bool exact) {
    explore::HostSettings hosts = explore_hosts(*runner, settings, build, dir);
    hosts.pipelined = !exact;
    return explore::remote_library(hosts);
  };
  settings.work_dir = work.path();
  settings.course = course_policy(course, scenarios);

  const std::vector<std::string> names =
      unique_names(options.submissions, reserved_names(out, options.junit));
  std::vector<SubmissionEntry> entries;
  entries.reserve(names.size());
  std::map<std::string, size_t> position;  // name -> index in the order given
  for (size_t i = 0; i < names.size(); ++i) {
    entries.push_back({names[i], fs::absolute(options.submissions[i]).lexically_normal().string()});
    position[names[i]] = i;
  }

  // What has finished, in the order given: on disk as soon as it is there,
  // so that an interrupted grading leaves it.
  std::vector<const SubmissionResult*> finished(entries.size(), nullptr);
  ClassResults so_far;
  so_far.scenarios = scenarios;
  so_far.course = settings.course;
  Progress progress(stderr, entries.size(), isatty(STDERR_FILENO) != 0);
  ClassResults results =
      grade_class(*runner, settings, scenarios, entries, [&](const SubmissionResult& s) {
        if (g_stopped) return;  // its runs were cut short by the stop
        progress.finished(s);
        if (options.gradescope) return;
        finished[position[s.name]] = &s;
        so_far.submissions.clear();
        for (const SubmissionResult* done : finished) {
          if (done != nullptr) so_far.submissions.push_back(*done);
        }
        write_submission_files(out, scenarios, s);
        write_report_page(out, so_far, s);
        write_score_tables(out, so_far);
      });
  // Stopped: nothing more is written; the signal's thread ends the program.
  while (g_stopped) pause();
  progress.done();
  results.course = settings.course;
  if (!options.gradescope) {
    results.similarity = compare_sources(results, starter, options.similarity_threshold);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  write_class_outputs(options, *runner, no_sandbox_reason, settings.run_limits, results,
                      took.count());
  if (!options.gradescope) write_course_outputs(options, roster, results);
  remove_group_parent();
  std::cout << summary_table(results) << std::flush;
  return error_count(results) > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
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
