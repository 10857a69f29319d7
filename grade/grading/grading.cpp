#include "grading/grading.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "grading/scenario_run.h"
#include "protocol/codec.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

// A queue of tasks served by a fixed number of threads; a task may add more.
// Tasks added at the front run next, so that a built submission's scenarios
// run before the next build starts and submissions finish early.
class WorkQueue {
 public:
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
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { serve(); });
    for (std::thread& t : pool) t.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void serve() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty() || busy_ == 0; });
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
  int busy_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

explore::HostSettings explore_hosts(const Runner& runner, const GradingSettings& settings,
                                    const Build& build, const std::string& work) {
  constexpr double kSlack = 1;  // seconds beyond the search's budget
  explore::HostSettings hosts;
  hosts.runner = &runner;
  hosts.host_dir = build.binary_dir;
  hosts.hidden = settings.hidden;
  hosts.scratch = work + "/explore";
  hosts.limits = settings.run_limits;
  hosts.seconds = settings.explore.check.seconds + kSlack;
  hosts.limits.timeout_seconds = static_cast<int>(std::ceil(hosts.seconds)) + 1;
  hosts.output_per_call = settings.run_limits.output_bytes;
  return hosts;
}

ExploreResult explore_submission(const ExploreSettings& settings, const Build& build,
                                 const std::string& work) {
  ExploreResult result;
  if (!settings.enabled || !settings.subject) return result;
  try {
    const explore::LibraryFactory subject = settings.subject(build, work, false);
    const explore::LibraryFactory exact = settings.subject(build, work, true);
    return explore::to_result(explore::check(subject, settings.check, exact));
  } catch (const std::exception& e) {
    result.seed = settings.check.seed;
    result.summary = std::string("differential check: could not run: ") + e.what();
  }
  return result;
}

RunResult judge(const Scenario& scenario, const Outcome& outcome, int timeout_seconds) {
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
      case Outcome::End::kOutputLimit:
        run.verdict = Verdict::kOutputLimit;
        break;
      case Outcome::End::kCancelled:
        run.verdict = Verdict::kFail;
        break;
    }
  }
  run.points = run.verdict == Verdict::kPass ? scenario.points : 0;
  return run;
}

RunResult judge(const Scenario& scenario, const Outcome& judge_outcome, const Outcome& host,
                int timeout_seconds) {
  RunResult run;
  if (!judge_outcome.passed && judge_outcome.reported.rfind(wire::kHostEndedReport, 0) == 0) {
    Outcome ended = host;
    ended.passed.reset();
    ended.out = judge_outcome.out;
    ended.out_cut = judge_outcome.out_cut;
    if (host.end == Outcome::End::kCancelled) {
      // It closed its answers and went on until the judge had ended.
      if (!ended.out.empty() && ended.out.back() != '\n') ended.out += '\n';
      ended.out += ">>> the library's process broke the protocol: it closed its answers\n";
    }
    run = judge(scenario, ended, timeout_seconds);
  } else {
    run = judge(scenario, judge_outcome, timeout_seconds);
  }
  run.errors = host.err + judge_outcome.err;
  run.errors_cut = host.err_cut || judge_outcome.err_cut;
  return run;
}

ClassResults grade_class(const Runner& runner, const GradingSettings& settings,
                         const std::vector<Scenario>& scenarios,
                         const std::vector<SubmissionEntry>& entries,
                         const std::function<void(const SubmissionResult&)>& finished) {
  ClassResults results;
  results.scenarios = scenarios;
  results.submissions.resize(entries.size());
  // How many scenarios of each submission are still to run.
  std::vector<std::unique_ptr<std::atomic<size_t>>> remaining;
  remaining.reserve(entries.size());
  std::mutex finished_mutex;
  WorkQueue queue;

  auto finish = [&](SubmissionResult& s) {
    s.total = 0;
    for (const RunResult& r : s.runs) s.total += r.points;
    const std::lock_guard<std::mutex> lock(finished_mutex);
    finished(s);
  };

  for (size_t i = 0; i < entries.size(); ++i) {
    remaining.push_back(std::make_unique<std::atomic<size_t>>(scenarios.size()));
    SubmissionResult& s = results.submissions[i];
    s.name = entries[i].name;
    s.path = entries[i].path;
    s.runs.assign(scenarios.size(), RunResult{});
    const std::string work = settings.work_dir + "/" + std::to_string(i + 1);
    queue.push_back([&, i, work] {
      SubmissionResult& sub = results.submissions[i];
      const Build build = build_submission(runner, settings.build, entries[i].path, work);
      sub.status = build.status;
      sub.build_log = build.log;
      if (build.status != Status::kGraded) {
        fs::remove_all(work);
        finish(sub);
        return;
      }
      std::vector<WorkQueue::Task> runs;
      for (size_t k = 0; k < scenarios.size(); ++k) {
        runs.emplace_back([&, i, k, work, build] {
          ScenarioRun run;
          run.judge = settings.judge;
          run.host_dir = build.binary_dir;
          run.scenario = scenarios[k].number;
          run.scratch = work + "/run-" + std::to_string(k + 1);
          run.limits = settings.run_limits;
          run.hidden = settings.hidden;
          const ScenarioOutcomes outcomes = run_scenario(runner, run);
          SubmissionResult& graded = results.submissions[i];
          graded.runs[k] = judge(scenarios[k], outcomes.judge, outcomes.host,
                                 settings.run_limits.timeout_seconds);
          if (--*remaining[i] == 0) {
            graded.explore = explore_submission(settings.explore, build, work);
            fs::remove_all(work);
            finish(graded);
          }
        });
      }
      queue.push_front(std::move(runs));
    });
  }
  queue.run(std::max(1, settings.jobs));
  return results;
}

}  // namespace dbgrade
