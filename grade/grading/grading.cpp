#include "grading/grading.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "explore/earlier.h"
#include "grading/scenario_run.h"
#include "grading/source_constants.h"
#include "grading/sources.h"
#include "model/policy.h"
#include "protocol/codec.h"
#include "protocol/printed.h"
#include "run/tree.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

// A queue of tasks served by a fixed number of threads; a task may add more.
// Tasks added at the front run next, so that a built submission's scenarios
// run before the next build starts and submissions finish early.
// A build may borrow an idle thread's slot for a compile beside its own:
// the threads and the borrowed slots together stay within the class's jobs.
class WorkQueue final : public SpareJobs {
 public:
  bool try_borrow() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ + static_cast<int>(tasks_.size()) >= threads_) return false;
    ++busy_;
    return true;
  }

  void give_back() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    ready_.notify_all();
  }

  using Task = std::function<void()>;

  void push_back(Task task) {
    const std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
  }

  void push_front(std::vector<Task> tasks) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) tasks_.push_front(std::move(*it));
    ready_.notify_all();
  }

  // Runs tasks on `threads` threads until none is left; rethrows the first
  // exception a task threw, after the others have stopped.
  void run(int threads) {
    threads_ = threads;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    // Where no more threads can be had, those there are serve the queue
    // (this one, if none): a thread is never left running behind an
    // exception, which would end the process.
    for (int i = 0; i < threads; ++i) {
      try {
        pool.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        const std::lock_guard<std::mutex> lock(mutex_);
        threads_ = std::max(1, static_cast<int>(pool.size()));
        break;
      }
    }
    if (pool.empty() && threads > 0) serve();
    for (std::thread& t : pool) t.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void serve() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return (!tasks_.empty() && busy_ < threads_) || busy_ == 0; });
        if (tasks_.empty() || failure_) {
          ready_.notify_all();
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
      }
      try {
        task();
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
      ready_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  int busy_ = 0;  // tasks running, and slots borrowed
  int threads_ = 1;
  std::exception_ptr failure_;
};

}  // namespace

explore::HostSettings explore_hosts(const Runner& runner, const GradingSettings& settings,
                                    const Build& build, const std::string& work) {
  // Each host process answers everything it is given within this: one
  // replay, or the few sequences of the search it takes in turn. Far above
  // what a loaded machine needs; a library that hangs costs this once per
  // replay. Never beyond the check's cap and a second.
  constexpr double kHostSeconds = 10;
  explore::HostSettings hosts;
  hosts.runner = &runner;
  hosts.host_dir = build.binary_dir;
  if (!build.sanitized_dir.empty()) {
    hosts.host_dir = build.sanitized_dir;
    hosts.sanitized = true;
    hosts.own_roots = build.sanitized_roots;
  }
  hosts.hidden = settings.hidden;
  hosts.scratch = work + "/explore";
  hosts.limits = settings.run_limits;
  hosts.seconds = std::min(kHostSeconds, settings.explore.check.seconds + 1);
  hosts.limits.timeout_seconds = static_cast<int>(std::ceil(hosts.seconds)) + 1;
  hosts.limits.cpu_seconds = std::max(hosts.limits.cpu_seconds, hosts.limits.timeout_seconds);
  hosts.output_per_call = settings.run_limits.output_bytes;
  return hosts;
}

ExploreResult explore_submission(const ExploreSettings& settings, const Build& build,
                                 const std::string& work, const std::string& earlier) {
  ExploreResult result;
  if (!settings.enabled || !settings.subject) return result;
  try {
    const explore::LibraryFactory subject = settings.subject(build, work, false);
    const explore::LibraryFactory exact = settings.subject(build, work, true);
    explore::CheckSettings check = settings.check;
    // The submission's own constants join the check's pools: those of its
    // database.cpp and of its database.h, as copied for its build.
    const std::string header = read_source(work + "/src/database.h", kMaxSimilaritySourceBytes);
    check.generator.constants =
        std::make_shared<const explore::Constants>(source_constants({build.source, header}));
    std::string ignored;
    if (!earlier.empty() && !explore::parse_calls_json(earlier, check.earlier, ignored)) {
      check.earlier.clear();
    }
    result = explore::to_result(explore::check(subject, check, exact));
    if (!ignored.empty())
      result.summary += " (the earlier calls.json was ignored: " + ignored + ")";
    return result;
  } catch (const std::exception& e) {
    // The grader's own failure: never a blank, never a verdict.
    result.state = ExploreResult::State::kError;
    result.seed = settings.check.seed;
    result.error = e.what();
    result.summary = "differential check: grading error (seed " + std::to_string(result.seed) +
                     "): " + result.error;
  }
  return result;
}

RunResult judge(const Scenario& scenario, const Outcome& outcome, int timeout_seconds,
                int cpu_seconds) {
  RunResult run;
  run.output = outcome.out;
  run.output_cut = outcome.out_cut;
  run.errors = outcome.err;
  run.errors_cut = outcome.err_cut;
  // A reported verdict stands, whatever the process did after it.
  if (outcome.passed) {
    run.verdict = *outcome.passed ? Verdict::kPass : Verdict::kFail;
  } else {
    switch (outcome.end) {
      case Outcome::End::kExited:
        run.verdict = Verdict::kExit;
        run.exit_status = outcome.code;
        break;
      case Outcome::End::kSignaled:
        run.verdict = Verdict::kCrash;
        run.signal = outcome.code;
        break;
      case Outcome::End::kTimedOut:
        run.verdict = Verdict::kTimeout;
        run.timeout_seconds = timeout_seconds;
        break;
      case Outcome::End::kCpuLimit:
        run.verdict = Verdict::kTimeout;
        run.timeout_seconds = timeout_seconds;
        run.cpu_seconds = cpu_seconds;
        break;
      case Outcome::End::kOutputLimit:
        run.verdict = Verdict::kOutputLimit;
        break;
      case Outcome::End::kCancelled:
        run.verdict = Verdict::kError;
        run.error = "the run was cancelled";
        break;
      case Outcome::End::kError:
        run.verdict = Verdict::kError;
        run.error = outcome.error;
        break;
    }
  }
  run.points = run.verdict == Verdict::kPass ? scenario.points : 0;
  return run;
}

RunResult judge(const Scenario& scenario, const Outcome& judge_reported, const Outcome& host,
                int timeout_seconds, int cpu_seconds) {
  // The judge's output with the library's lines marked, as the reports show it.
  Outcome judge_outcome = judge_reported;
  judge_outcome.out = wire::printed_lines_marked(judge_reported.out);
  RunResult run;
  if (host.end == Outcome::End::kError) {
    // The library's box could not be made: the judge's view of it says
    // nothing of the submission.
    run = judge(scenario, host, timeout_seconds, cpu_seconds);
    run.output = judge_outcome.out;
    run.output_cut = judge_outcome.out_cut;
  } else if (!judge_outcome.passed &&
             judge_outcome.reported.rfind(wire::kHostEndedReport, 0) == 0) {
    Outcome ended = host;
    ended.passed.reset();
    ended.out = judge_outcome.out;
    ended.out_cut = judge_outcome.out_cut;
    if (host.end == Outcome::End::kCancelled) {
      // It closed its answers and went on until the judge had ended.
      if (!ended.out.empty() && ended.out.back() != '\n') ended.out += '\n';
      ended.out += ">>> the library's process broke the protocol: it closed its answers\n";
      ended.end = Outcome::End::kExited;
      ended.passed = false;
    }
    run = judge(scenario, ended, timeout_seconds, cpu_seconds);
  } else {
    run = judge(scenario, judge_outcome, timeout_seconds, cpu_seconds);
  }
  run.errors = host.err + judge_outcome.err;
  run.errors_cut = host.err_cut || judge_outcome.err_cut;
  return run;
}

namespace {

// Every run of a submission the grader could not build: ERROR, for `why`.
void fail_all(SubmissionResult& s, const std::string& why) {
  for (RunResult& r : s.runs) {
    r = RunResult{};
    r.verdict = Verdict::kError;
    r.error = why;
  }
}

// A directory that boxes under other uids may pass through but not list.
void make_passable_dir(const std::string& dir) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// One grading of a class: the submissions' results as they come in, and
// the tasks that make them. Each submission's build, then its runs, write
// only that submission's record.
class ClassGrading {
 public:
  ClassGrading(const Runner& runner, const GradingSettings& settings,
               const std::vector<Scenario>& scenarios, const std::vector<SubmissionEntry>& entries,
               const std::function<void(const SubmissionResult&)>& finished,
               const std::function<void(size_t)>& started)
      : runner_(runner),
        settings_(settings),
        scenarios_(scenarios),
        entries_(entries),
        finished_(finished),
        started_(started),
        own_copies_(runner.drops_root()) {
    results_.scenarios = scenarios;
    results_.submissions.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      remaining_.push_back(std::make_unique<std::atomic<size_t>>(scenarios.size()));
      began_.emplace_back();
      SubmissionResult& s = results_.submissions[i];
      s.name = entries[i].name;
      s.path = entries[i].path;
      s.runs.assign(scenarios.size(), RunResult{});
    }
  }

  ClassResults run() {
    if (own_copies_) make_passable_dir(settings_.work_dir);
    for (size_t i = 0; i < entries_.size(); ++i) queue_.push_back([this, i] { build(i); });
    queue_.run(std::max(1, settings_.jobs));
    return std::move(results_);
  }

 private:
  [[nodiscard]] std::string work_of(size_t i) const {
    return settings_.work_dir + "/" + std::to_string(i + 1);
  }

  // Builds submission `i` (twice if the grader failed the first time), then
  // queues its runs.
  void build(size_t i) {
    SubmissionResult& sub = results_.submissions[i];
    began_[i] = std::chrono::steady_clock::now();
    const std::string work = work_of(i);
    if (started_) {
      const std::lock_guard<std::mutex> lock(finished_mutex_);
      started_(i);
    }
    Build build;
    for (int attempt = 0; attempt < 2; ++attempt) {
      remove_box_tree(work);
      try {
        if (own_copies_) make_passable_dir(work);
        build = build_submission(runner_, settings_.build, entries_[i].path, work, &queue_);
      } catch (const std::exception& e) {
        build = Build{};
        build.error = e.what();
        build.log = std::string(">>> grading error: ") + e.what() + "\n";
      }
      if (build.error.empty()) break;
    }
    sub.status = build.status;
    sub.build_log = entries_[i].renamed.empty()
                        ? build.log
                        : "Named " + sub.name + ": " + entries_[i].renamed + ".\n" + build.log;
    sub.source = std::move(build.source);
    sub.sources_digest = build.digest;
    if (!build.error.empty() || build.status != Status::kGraded) {
      if (!build.error.empty()) fail_all(sub, "the build: " + build.error);
      remove_box_tree(work);
      finish(i);
      return;
    }
    std::vector<WorkQueue::Task> runs;
    for (size_t k = 0; k < scenarios_.size(); ++k) {
      runs.emplace_back([this, i, k, build] { grade_scenario(i, k, build); });
    }
    queue_.push_front(std::move(runs));
  }

  // Runs scenario `k` of submission `i` as a judge and a library's host
  // (twice if the grader failed the first time); the last of its runs
  // finishes the submission, after its differential check.
  void grade_scenario(size_t i, size_t k, const Build& build) {
    SubmissionResult& graded = results_.submissions[i];
    const std::string work = work_of(i);
    try {
      ScenarioRun run;
      run.judge = settings_.judge;
      run.host_dir = build.binary_dir;
      run.scenario = scenarios_[k].number;
      run.scratch = work + "/run-" + std::to_string(k + 1);
      run.limits = settings_.run_limits;
      run.hidden = settings_.hidden;
      const auto started = std::chrono::steady_clock::now();
      const ScenarioOutcomes outcomes = run_scenario(runner_, run);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      graded.runs[k] =
          judge(scenarios_[k], outcomes.judge, outcomes.host, settings_.run_limits.timeout_seconds,
                settings_.run_limits.cpu_seconds);
      graded.runs[k].seconds = took.count();
      if (!build.sanitized_dir.empty()) run_sanitized(run, build, graded.runs[k]);
    } catch (const std::exception& e) {
      graded.runs[k] = RunResult{};
      graded.runs[k].verdict = Verdict::kError;
      graded.runs[k].error = e.what();
    }
    if (--*remaining_[i] == 0) {
      const auto started = std::chrono::steady_clock::now();
      graded.explore =
          explore_submission(settings_.explore, build, work, entries_[i].earlier_calls);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      if (graded.explore.state != ExploreResult::State::kNotRun) {
        graded.explore.seconds = took.count();
      }
      remove_box_tree(work);
      finish(i);
    }
  }

  // Runs the scenario once more on the host built with the sanitizers; a
  // memory fault their report names is shown with the plain run's result,
  // which keeps its points less the course's price of a memory fault.
  void run_sanitized(ScenarioRun run, const Build& build, RunResult& result) {
    run.host_dir = build.sanitized_dir;
    run.sanitized = true;
    run.own_roots = build.sanitized_roots;
    run.scratch += "-sanitized";
    const ScenarioOutcomes outcomes = run_scenario(runner_, run);
    if (!outcomes.memory_fault.found()) return;
    result.memory_fault = outcomes.memory_fault.title;
    result.memory_report = outcomes.memory_fault.text;
    result.points = std::max(0, result.points - settings_.course.memory_fault_points);
  }

  void finish(size_t i) {
    SubmissionResult& s = results_.submissions[i];
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began_[i];
    s.mark.seconds = took.count();
    apply_points(scenarios_, settings_.course, s);
    const std::lock_guard<std::mutex> lock(finished_mutex_);
    try {
      finished_(s);
    } catch (const std::exception&) {
      // Its files could not be written now; the class goes on, and its end
      // writes them again.
    }
  }

  const Runner& runner_;
  const GradingSettings& settings_;
  const std::vector<Scenario>& scenarios_;
  const std::vector<SubmissionEntry>& entries_;
  const std::function<void(const SubmissionResult&)>& finished_;
  const std::function<void(size_t)>& started_;
  const bool own_copies_;  // boxes run under uids of their own
  ClassResults results_;
  // How many scenarios of each submission are still to run.
  std::vector<std::unique_ptr<std::atomic<size_t>>> remaining_;
  // When each submission's build began, for its grading time.
  std::vector<std::chrono::steady_clock::time_point> began_;  // when each submission's build began
  std::mutex finished_mutex_;
  WorkQueue queue_;
};

}  // namespace

ClassResults grade_class(const Runner& runner, const GradingSettings& settings,
                         const std::vector<Scenario>& scenarios,
                         const std::vector<SubmissionEntry>& entries,
                         const std::function<void(const SubmissionResult&)>& finished,
                         const std::function<void(size_t)>& started) {
  ClassGrading grading(runner, settings, scenarios, entries, finished, started);
  return grading.run();
}

}  // namespace dbgrade
