// dbtable-grade: grades a class of db_table submissions. Each submission is
// built against the grader's scenarios and every scenario runs in a
// sandboxed process of its own; the reports, score tables and a summary are
// written to the output directory.
//
// With --gradescope, --github-classroom or --prairielearn it grades one
// submission and writes that platform's result instead; with --junit it
// also writes the results as JUnit XML.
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
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "cli/class_dir.h"
#include "cli/class_grading.h"
#include "cli/course_options.h"
#include "cli/grading_setup.h"
#include "cli/locations.h"
#include "cli/naming.h"
#include "cli/options.h"
#include "cli/platform_grading.h"
#include "cli/stop.h"
#include "course/course.h"
#include "grading/replay.h"
#include "grading/scenarios.h"
#include "grading/submission_files.h"
#include "report/gradebook.h"
#include "report/outputs.h"
#include "report/terminal_text.h"
#include "run/cgroup.h"
#include "run/leftovers.h"
#include "run/probe.h"

namespace {

namespace fs = std::filesystem;
using namespace dbgrade;  // NOLINT(google-build-using-namespace): the program's own namespace

// A failure as said on standard error, and the exit status it gives: 2 for
// a usage failure, else 1.
int said(const Failure& failure, const std::string& what = "") {
  std::cerr << "dbtable-grade: " << what << printable(failure.reason) << "\n";
  return failure.fault == Fault::kUsage ? 2 : 1;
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
  const StopSignals stop(work.path());
  const Locations found = find_locations();
  const Locations locations = box_locations(found, work);
  const GroupParent group_parent;
  const Result<Boxes> boxes = make_boxes(options, locations);
  if (!boxes) return said(boxes.failure());
  const Runner& runner = *boxes->runner;
  ReplaySettings settings;
  settings.build.compiler = find_compiler();
  settings.build.compiler_mounts =
      compiler_mounts(runner, settings.build.compiler, settings.build.compiler_refused);
  settings.build.limits = compiler_limits(options);
  // The limits the class was graded with, where scores.json has them.
  settings.run_limits = target.limits ? *target.limits : scenario_limits(options);
  settings.hidden = hidden_dirs(found);
  settings.work = work.path() + "/replay";
  try {
    return replay(runner, settings, target, std::cout, std::cerr);
  } catch (const ReplayRefused& e) {
    std::cerr << "dbtable-grade: --replay: " << printable(e.what()) << "\n";
    return 2;
  } catch (const std::exception& e) {
    // A compiler's log keeps its lines.
    std::cerr << "dbtable-grade: --replay: " << printable_lines(e.what()) << "\n";
    return 1;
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
  defaults.build_memory = options.build_memory_mib;
  defaults.check_sequences = options.explore_sequences;
  return default_course(scenarios, defaults);
}

// What a grading reads before anything else: the scenarios, the course
// file, checked whole, and the roster.
struct GradingInputs {
  Course course;
  std::vector<Scenario> scenarios;
  std::vector<RosterEntry> roster;
};

// A usage failure when the course file or the roster is wrong.
Result<GradingInputs> read_inputs(const Options& given) {
  GradingInputs in;
  try {
    in.scenarios = read_scenarios(find_locations().scenarios_dir + "/main.cpp");
    if (!given.course.empty()) {
      in.course = read_course(given.course, static_cast<int>(in.scenarios.size()));
    }
    if (!given.roster.empty()) {
      in.roster = read_roster(given.roster);
      const std::string problem =
          roster_problem(in.roster, gradebook_layout(given.gradebook_layout));
      if (!problem.empty()) throw RosterError(given.roster + ": " + problem);
    }
  } catch (const CourseError& e) {
    return usage_failure(std::string("--course ") + e.what());
  } catch (const RosterError& e) {
    return usage_failure(std::string("--roster ") + e.what());
  }
  return in;
}

// A usage failure naming the first output that cannot be written, or
// --junit FILE beside the files of --out replacing one of them.
Attempt outputs_writable(const Options& options) {
  std::string problem = output_problem(options.out);
  if (!problem.empty()) return usage_failure("cannot write --out " + options.out + ": " + problem);
  if (options.junit.empty()) return done();
  const fs::path junit = options.junit;
  std::error_code ec;
  if (fs::is_directory(junit, ec)) {
    return usage_failure("cannot write --junit " + options.junit + ": a directory");
  }
  problem = output_problem(junit.has_parent_path() ? junit.parent_path() : fs::path("."));
  if (!problem.empty()) {
    return usage_failure("cannot write --junit " + options.junit + ": " + problem);
  }
  const fs::path junit_under = path_under(options.out, options.junit);
  for (const std::string& own : own_file_names()) {
    if (junit_under == own) {
      return usage_failure("--junit " + options.junit + ": would replace " + own + " of --out");
    }
  }
  return done();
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

// The starter code, read before any build so that an unreadable one costs
// nothing; only its first part is compared, like a submission's. "" without
// --starter; a usage failure when it cannot be read.
Result<std::string> read_starter(const Options& options) {
  if (options.starter.empty()) return std::string();
  std::ifstream in(options.starter, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return usage_failure("--starter " + options.starter + ": cannot be read");
  return text.str().substr(0, kMaxSimilaritySourceBytes);
}

// The submissions' absolute paths: a class folder given alone stands for
// its submissions, and a platform's download for its students' (see
// ClassDir::find_submissions); Gradescope's upload is one submission,
// whatever it holds.
FoundSubmissions submission_entries(const Options& options, ClassDir* class_dir) {
  std::vector<std::string> told;
  FoundSubmissions found;
  if (class_dir != nullptr) {
    found = class_dir->find_submissions(options.submissions, told);
  } else {
    for (const std::string& path : options.submissions) {
      found.paths.push_back(fs::absolute(path).lexically_normal().string());
    }
    found.origins.resize(found.paths.size());
  }
  for (const std::string& line : told) std::cerr << "dbtable-grade: " << line << "\n";
  return found;
}

int grade(const Options& given) {
  // A course file is read, and checked whole, before anything else is done.
  Result<GradingInputs> in = read_inputs(given);
  if (!in) return said(in.failure());
  Options options = with_course(given, in->course);
  const std::vector<Scenario> scenarios = with_points(std::move(in->scenarios), in->course);
  const auto started = std::chrono::steady_clock::now();
  // Every output is checked before anything is graded.
  const Attempt writable = outputs_writable(options);
  if (!writable) return said(writable.failure());
  with_canonical_outputs(options);
  std::unique_ptr<ClassDir> class_dir;
  if (!one_submission(options)) {
    class_dir = std::make_unique<ClassDir>(options.out);
    for (const std::string& line : class_dir->said()) {
      std::cerr << "dbtable-grade: " << printable(line) << "\n";
    }
    if (options.fresh) class_dir->start_over();
  }
  const Result<std::string> starter = read_starter(options);
  if (!starter) return said(starter.failure());
  // What the class-level outputs are written with.
  ClassOutputSettings outputs;
  outputs.options = &options;
  outputs.scenarios = scenarios;
  outputs.course = course_policy(in->course, scenarios);
  outputs.course.published = options.publish;
  outputs.starter = *starter;
  outputs.roster = std::move(in->roster);
  // Scored again from the records alone: no box, no build, no run.
  if (options.rescore) return rescore_class(std::move(outputs), *class_dir);

  const WorkDir work;
  const StopSignals stop(work.path());

  // What gradings killed outright left, before this one makes groups that
  // may be named like theirs.
  std::cerr << reclaimed_message(reclaim_leftovers(work.path())) << std::flush;
  const Locations found = find_locations();
  const Locations locations = box_locations(found, work);
  const GroupParent group_parent;
  const Result<Boxes> boxes = make_boxes(options, locations);
  if (!boxes) return said(boxes.failure());
  const Runner& runner = *boxes->runner;

  GradingSettings settings;
  const std::unique_ptr<BuildCache> cache =
      set_grading(options, runner, found, locations, settings);
  const std::unique_ptr<MemoryBudget> build_memory = build_memory_budget(options);
  settings.build.memory = build_memory.get();
  const uint64_t seed = class_seed(options, class_dir.get(), settings);
  settings.work_dir = work.path();
  settings.course = outputs.course;

  const FoundSubmissions submissions = submission_entries(options, class_dir.get());
  if (one_submission(options)) {
    return grade_for_platform(options, *boxes, settings, scenarios, submissions.paths.front(),
                              started, stop);
  }
  return grade_into_class(runner, settings, std::move(outputs), submissions, *class_dir, seed,
                          stop);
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
