#include "grading/scenario_run.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "protocol/codec.h"
#include "run/host_box.h"
#include "run/tree.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

// Whether this program, and so the judge built with it, was built with
// AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// The host's run outlasts the judge's by this much: a host that hangs is
// seen as the judge's timeout, and the host is cancelled then.
constexpr int kHostExtraSeconds = 2;

// Whether either run failed for a reason of the grader's own.
bool grader_failed(const ScenarioOutcomes& outcomes) {
  return outcomes.judge.end == Outcome::End::kError || outcomes.host.end == Outcome::End::kError;
}

ScenarioOutcomes run_once(const Runner& runner, const ScenarioRun& run) {
  // Both boxes get their uids together before either starts: a judge whose
  // host still waited for one would spend its time waiting.
  const UidLeases uids = runner.lease_uids(2);
  const Sandbox& sandbox = runner.sandbox();
  Limits host_limits = run.limits;
  host_limits.timeout_seconds += kHostExtraSeconds;
  HostBox host =
      host_box(runner, run.host_dir, run.hidden, run.scratch + "/host", host_limits, run.sanitized);

  Request judge;
  judge.scratch = run.scratch + "/judge";
  fs::create_directories(judge.scratch);
  fs::permissions(judge.scratch, fs::perms::owner_all);
  if (runner.drops_root()) judge.box_owned = {judge.scratch};
  const Mount judge_program{run.judge, "/grade/judge/dbtable-grade-judge", false};
  judge.command = {sandbox.view(judge_program), std::to_string(run.scenario)};
  judge.mounts = {judge_program};
  judge.result_channel = true;
  judge.limits = run.limits;
  // The judge's box has the library's memory limit. A judge built with
  // AddressSanitizer reserves far more address space than it uses: its
  // address space is then left uncapped, and the box's total (its control
  // group) alone holds it.
  judge.limits.address_space = !kSanitizedBuild;
  judge.pass(wire::kJudgeCallsFd, std::move(host.calls));
  judge.pass(wire::kJudgeAnswersFd, std::move(host.answers));
  judge.pass(wire::kJudgeHostOutputFd, std::move(host.output));

  // The clocks of both start when both programs have started.
  StartGate gate(2);
  judge.gate = &gate;
  host.request.gate = &gate;
  if (!uids.uids().empty()) {
    host.request.uid = uids.uids()[0];
    judge.uid = uids.uids()[1];
  }

  std::atomic<bool> judge_done{false};
  host.request.cancel = &judge_done;
  ScenarioOutcomes outcomes;
  // Runner::run throws nothing: a failure of its own is End::kError.
  std::thread host_thread([&] { outcomes.host = runner.run(std::move(host.request)); });
  outcomes.judge = runner.run(std::move(judge));
  judge_done = true;
  host_thread.join();
  if (host.report.valid() && outcomes.host.end != Outcome::End::kError) {
    outcomes.memory_fault =
        parse_sanitizer_report(read_report_channel(host.report.get()), run.own_roots);
  }
  return outcomes;
}

}  // namespace

ScenarioOutcomes run_scenario(const Runner& runner, const ScenarioRun& run) {
  ScenarioOutcomes outcomes;
  // A run the grader failed is tried once more, with new pipes and boxes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    remove_box_tree(run.scratch);
    fs::create_directories(run.scratch);
    outcomes = run_once(runner, run);
    if (!grader_failed(outcomes)) break;
  }
  remove_box_tree(run.scratch);
  return outcomes;
}

}  // namespace dbgrade
