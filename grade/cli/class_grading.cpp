#include "cli/class_grading.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "cli/course_options.h"
#include "cli/grading_setup.h"
#include "cli/naming.h"
#include "cli/progress.h"
#include "grading/sources.h"
#include "model/policy.h"
#include "pages/pages.h"
#include "report/feedback.h"
#include "report/junit.h"
#include "report/similarity_report.h"
#include "report/terminal_text.h"
#include "run/cgroup.h"
#include "text/write_file.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

// What a grading writes besides the score tables and pages: the feedback
// bundles, and gradebook.csv with a roster or from a platform's download,
// whose students without a submission and submissions without a student
// are named on standard error.
void write_course_outputs(const Options& options, const std::vector<RosterEntry>& roster,
                          const ClassResults& results) {
  const fs::path out = options.out;
  write_feedback(out, results, student_view(results.course, results.scenarios));
  // Without a roster, the students of a platform's download are its rows.
  GradebookLayout layout = gradebook_layout(options.gradebook_layout);
  std::vector<RosterEntry> rows = roster;
  if (options.roster.empty()) {
    rows = download_roster(results);
    if (rows.empty()) return;
    if (options.given.count("--gradebook-layout") == 0) layout = download_layout(results);
    std::string problem = roster_problem(rows, layout);
    if (layout == GradebookLayout::kMoodle) {
      problem =
          "the moodle layout needs each student's ID number, which no download gives "
          "(--roster, or --gradebook-layout moodle-worksheet)";
    }
    if (!problem.empty()) {
      std::cerr << "dbtable-grade: gradebook.csv not written: " << problem << "\n";
      return;
    }
  }
  const Gradebook book = gradebook(results, rows, layout, options.gradebook_assignment);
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

// A seed for the differential check, different from run to run.
uint64_t draw_seed() {
  constexpr unsigned kHalf = 32;  // random_device gives 32 bits at a time
  std::random_device device;
  return (uint64_t{device()} << kHalf) ^ device();
}

// Now, in UTC: "2026-12-31T19:07:27Z".
std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> text{};  // NOLINT(readability-magic-numbers): room for the 20 characters
  return {text.data(), std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc)};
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
               const CoursePolicy& course, std::map<std::string, GradingMark> marks)
      : class_dir_(class_dir), marks_(std::move(marks)) {
    pages_.scenarios = scenarios;
    pages_.course = course;
  }

  void commit(SubmissionResult s) {
    const double seconds = s.mark.seconds;
    s.mark = marks_[s.name];
    s.mark.seconds = seconds;
    // The content is what was graded, as its build copied it.
    s.mark.sources = s.sources_digest;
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

}  // namespace

ClassResults write_class_outputs(const ClassOutputSettings& settings, const ClassDir& dir,
                                 bool last) {
  const Options& options = *settings.options;
  ClassResults all = dir.results(settings.scenarios);
  all.course = settings.course;
  if (last) all.similarity = compare_sources(all, settings.starter, options.similarity_threshold);
  write_class_files(options.out, all, settings.limits, settings.enforcement);
  write_index_page(options.out, all);
  if (last) {
    if (!options.junit.empty()) write_file(options.junit, junit_xml(all));
    write_course_outputs(options, settings.roster, all);
  }
  return all;
}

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

bool same_scenarios(const std::vector<Scenario>& a, const std::vector<Scenario>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Scenario& x, const Scenario& y) {
                      return x.number == y.number && x.label == y.label;
                    });
}

bool up_to_date(const Record& record, const GradingMark& now, const std::string& path,
                const std::vector<Scenario>& scenarios) {
  const SubmissionResult& r = record.result;
  if (now.sources.empty() || r.path != path || r.mark.sources != now.sources ||
      r.mark.options != now.options || r.mark.version != now.version || r.mark.seed != now.seed ||
      !same_scenarios(record.scenarios, scenarios)) {
    return false;
  }
  return std::none_of(r.runs.begin(), r.runs.end(),
                      [](const RunResult& run) { return run.verdict == Verdict::kError; });
}

size_t rescore_records(ClassDir& class_dir, const ClassOutputSettings& outputs) {
  ClassResults pages;
  pages.scenarios = outputs.scenarios;
  pages.course = outputs.course;
  size_t rescored = 0;
  for (const SubmissionResult& listed : class_dir.results(outputs.scenarios).submissions) {
    const Record* record = class_dir.record(listed.name);
    if (record == nullptr || !same_scenarios(record->scenarios, outputs.scenarios)) continue;
    SubmissionResult s = record->result;
    apply_points(outputs.scenarios, outputs.course, s);
    // Unchanged, the record stays byte for byte as it was made.
    if (record_json(outputs.scenarios, s) == record_json(record->scenarios, record->result)) {
      continue;
    }
    class_dir.commit(pages, s);
    ++rescored;
  }
  return rescored;
}

namespace {

// The content of `entry` as a grading would find it now (submission_digest),
// copied into a scratch folder of `work`; "" when the grader cannot copy
// it, said on standard error, so that it is graded again.
std::string digest_now(const ClassEntry& entry, const std::string& work) {
  try {
    return submission_digest(entry.path, work + "/identity/" + entry.name);
  } catch (const std::exception& e) {
    std::cerr << "dbtable-grade: " << printable(entry.path) << ": " << printable(e.what()) << "\n";
    return "";
  }
}

// With --resume: whether `record` (null for none) is what grading `entry`
// now would give (up_to_date), its content found now into `now`.
bool still_graded(const Record* record, const ClassEntry& entry, const std::string& work,
                  const std::vector<Scenario>& scenarios, GradingMark& now) {
  if (record == nullptr) return false;
  now.sources = digest_now(entry, work);
  return up_to_date(*record, now, entry.path, scenarios);
}

// Says on standard error how many records were scored again.
void say_rescored(size_t rescored) {
  if (rescored == 0) return;
  std::cerr << "dbtable-grade: " << rescored << (rescored == 1 ? " submission" : " submissions")
            << " scored again under the course's points, from its record\n";
}

}  // namespace

int rescore_class(ClassOutputSettings outputs, ClassDir& class_dir) {
  const Options& options = *outputs.options;
  outputs.limits = scenario_limits(options);
  outputs.enforcement = class_dir.enforcement().value_or(Enforcement{});
  // Only points and visibility may have changed: a record graded on other
  // scenarios, or under other limits, needs grading again.
  Options with_sandbox = options;
  with_sandbox.no_sandbox = false;
  Options without_sandbox = options;
  without_sandbox.no_sandbox = true;
  const std::set<std::string> shaping = {shaping_options(with_sandbox, outputs.limits),
                                         shaping_options(without_sandbox, outputs.limits)};
  std::vector<std::string> stale;
  for (const SubmissionResult& listed : class_dir.results(outputs.scenarios).submissions) {
    const Record* record = class_dir.record(listed.name);
    if (record == nullptr) continue;
    if (!same_scenarios(record->scenarios, outputs.scenarios)) {
      stale.push_back(listed.name + ": graded on other scenarios");
    } else if (shaping.count(record->result.mark.options) == 0) {
      stale.push_back(listed.name + ": graded with " + record->result.mark.options);
    }
  }
  if (!stale.empty()) {
    for (const std::string& line : stale) {
      std::cerr << "dbtable-grade: --rescore: " << printable(line) << "\n";
    }
    std::cerr << "dbtable-grade: --rescore: the course changes more than points and visibility ("
              << shaping_options(options, outputs.limits)
              << "): grade the class again, with --resume to keep what is unchanged\n";
    return 2;
  }
  say_rescored(rescore_records(class_dir, outputs));
  const ClassResults all = write_class_outputs(outputs, class_dir, true);
  std::cout << summary_table(all) << std::flush;
  return 0;
}

uint64_t class_seed(const Options& options, const ClassDir* class_dir, GradingSettings& settings) {
  settings.explore.enabled = !options.no_explore;
  std::optional<uint64_t> seed = options.explore_seed;
  if (!seed && class_dir != nullptr) seed = class_dir->seed();
  if (!seed) seed = draw_seed();
  settings.explore.check.seed = *seed;
  settings.explore.check.max_sequences = options.explore_sequences;
  settings.explore.check.seconds = options.explore_seconds;
  settings.explore.check.generator.decisions = options.explore_decisions;
  return *seed;
}

int grade_into_class(const Runner& runner, const GradingSettings& settings,
                     ClassOutputSettings outputs, const FoundSubmissions& found,
                     ClassDir& class_dir, uint64_t seed, const StopSignals& stop) {
  const Options& options = *outputs.options;
  const std::vector<Scenario>& scenarios = outputs.scenarios;
  outputs.limits = settings.run_limits;
  outputs.enforcement.sandbox = runner.sandbox().active();
  outputs.enforcement.cgroup_version = runner.cgroups().version();
  outputs.enforcement.own_uids = runner.drops_root();
  // Held while the class or its outputs change: by the workers, at the end,
  // and by a stop signal's thread.
  std::mutex mutex;

  // The class: this grading's submissions among the earlier ones, each with
  // the mark its result will carry; with --resume, those whose record is
  // what grading them again would give are kept.
  const std::string shaping = shaping_options(options, settings.run_limits);
  std::vector<SubmissionEntry> entries;
  std::map<std::string, GradingMark> marks;  // by name
  size_t kept = 0;
  for (const ClassEntry& entry :
       class_dir.admit(found.paths, reserved_names(options.out, options.junit), found.origins)) {
    const std::string renamed = said_if_renamed(entry);
    GradingMark mark;
    mark.options = shaping;
    if (settings.explore.enabled) mark.seed = seed;
    mark.version = DBTABLE_GRADE_VERSION;
    if (options.resume &&
        still_graded(class_dir.record(entry.name), entry, settings.work_dir, scenarios, mark)) {
      ++kept;
      continue;
    }
    entries.push_back({entry.name, entry.path, class_dir.earlier_calls(entry.name), renamed});
    marks[entry.name] = mark;
  }
  class_dir.begin(settings.explore.enabled ? std::optional<uint64_t>(seed) : std::nullopt,
                  outputs.enforcement);
  // The records kept, and those of the class not graded now, under the
  // course in force.
  say_rescored(rescore_records(class_dir, outputs));
  // What finished, with the rest of the class not graded.
  stop.on_stop([&] {
    const std::lock_guard<std::mutex> lock(mutex);
    try {
      std::cout << summary_table(write_class_outputs(outputs, class_dir, true)) << std::flush;
    } catch (const std::exception& e) {
      std::cerr << "dbtable-grade: " << printable(e.what()) << "\n";
    }
  });
  if (kept > 0) {
    std::cerr << "dbtable-grade: " << kept << (kept == 1 ? " submission" : " submissions")
              << " unchanged since graded, kept (--resume)\n";
  }

  ClassCommits commits(class_dir, scenarios, settings.course, std::move(marks));
  std::map<std::string, size_t> index_of;  // name -> place among this grading's entries
  for (size_t i = 0; i < entries.size(); ++i) index_of[entries[i].name] = i;
  Progress progress(stderr, entries.size(), Progress::mode_for(STDERR_FILENO, options.quiet));
  const ClassResults results = grade_class(
      runner, settings, scenarios, entries,
      [&](const SubmissionResult& s) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stop.stopped()) return;  // its runs were cut short by the stop
        progress.finished(index_of[s.name], s);
        commits.commit(s);
        static_cast<void>(write_class_outputs(outputs, class_dir, false));
      },
      [&](size_t i) {
        if (!stop.stopped()) progress.started(i);
      });
  // Stopped: the signal's thread writes the class and ends the program.
  stop.wait_if_stopped();
  progress.done();
  int status = error_count(results) > 0 || check_error_count(results) > 0 ? 1 : 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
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
      static_cast<void>(write_class_outputs(outputs, class_dir, true));
    } catch (const std::exception& e) {
      std::cerr << "dbtable-grade: " << printable(e.what()) << "\n";
      status = 1;
    }
  }
  // A stop from here on writes nothing more: what it would write is written.
  stop.on_stop(nullptr);
  remove_group_parent();
  return status;
}

}  // namespace dbgrade
