// dbtable_floor_bench: where one submission's runs spend their time, part by
// part, with the boxes made as dbtable-grade makes them on this machine:
//   - floor/cgroup: making a run's control group and removing it;
//   - floor/uid_lease: leasing the two uids of a scenario and giving them back;
//   - floor/network_filter: handing the network filter to bubblewrap;
//   - floor/box_true: a whole box around /bin/true, started and ended;
//   - floor/box_true_unsandboxed: the same without bubblewrap (the
//     supervisor, the group and the uid alone);
//   - floor/host_start: a library's host started and ended, no call made;
//   - floor/scenarios: the eleven scenarios of the project's library, one
//     after the other, each a judge and a host in two boxes;
//   - floor/check: the differential check of the project's library with
//     the default settings, the hosts it starts counted.
// Every time is wall-clock. bench/floor_report.sh puts them in README, with
// the share of the check that its hosts' starts take (its hosts times
// floor/host_start, against its whole time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "explore/check.h"
#include "explore/generator.h"
#include "explore/remote_library.h"
#include "grading/build.h"
#include "grading/scenario_run.h"
#include "grading/scenarios.h"
#include "run/defaults.h"
#include "run/network_filter.h"
#include "run/probe.h"
#include "run/sandbox.h"

namespace {

namespace fs = std::filesystem;

// As dbtable-grade's main() does: a write to a host that has ended is
// EPIPE, not the end of the benchmark.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

constexpr uint64_t kMiB = uint64_t{1} << 20U;
constexpr uint64_t kGiB = uint64_t{1} << 30U;

// The limits of a scenario as dbtable-grade's defaults give them.
dbgrade::Limits scenario_limits() {
  constexpr uint64_t kFiles = 64 * kMiB;
  constexpr size_t kOutput = size_t{dbgrade::kDefaultOutputLimitKib} * 1024;
  dbgrade::Limits limits;
  limits.timeout_seconds = dbgrade::kDefaultTimeoutSeconds;
  limits.cpu_seconds = dbgrade::kDefaultTimeoutSeconds;
  limits.memory_bytes = uint64_t{dbgrade::kDefaultMemoryMib} * kMiB;
  limits.processes = dbgrade::kDefaultProcesses;
  limits.file_bytes = kFiles;
  limits.tmp_bytes = kFiles;
  limits.output_bytes = kOutput;
  limits.error_bytes = kOutput;
  return limits;
}

dbgrade::Runner make_runner(bool sandboxed) {
  std::string why_not;
  dbgrade::Cgroups cgroups = dbgrade::Cgroups::detect(why_not);
  std::shared_ptr<dbgrade::UidPool> uids = dbgrade::box_uids();
  dbgrade::Sandbox sandbox;
  if (sandboxed) sandbox = dbgrade::probe_sandbox(SUPERVISOR, cgroups, uids, why_not);
  return {sandbox, SUPERVISOR, std::move(cgroups), std::move(uids)};
}

// The project's library built with the host, once, in a scratch folder.
struct Submission {
  dbgrade::Runner runner = make_runner(true);
  dbgrade::Runner unsandboxed = make_runner(false);
  fs::path work;
  dbgrade::Build build;
  Submission()
      : work(fs::temp_directory_path() / ("dbtable-floor-bench-" + std::to_string(getpid()))) {
    fs::remove_all(work);
    dbgrade::BuildSettings settings;
    settings.compiler = {COMPILER};
    settings.host_dir = HOST_SOURCES;
    constexpr int kBuildSeconds = 240;
    settings.limits.timeout_seconds = kBuildSeconds;
    settings.limits.cpu_seconds = kBuildSeconds;
    settings.limits.memory_bytes = 4 * kGiB;
    settings.limits.processes = 64;
    settings.limits.file_bytes = kGiB;
    settings.limits.tmp_bytes = kGiB;
    settings.limits.output_bytes = kMiB;
    settings.limits.error_bytes = kMiB;
    build = dbgrade::build_submission(runner, settings, TABLE_DIR, (work / "build").string());
    if (build.status != dbgrade::Status::kGraded) throw std::runtime_error(build.log);
  }
  Submission(const Submission&) = delete;
  Submission& operator=(const Submission&) = delete;
  Submission(Submission&&) = delete;
  Submission& operator=(Submission&&) = delete;
  ~Submission() { fs::remove_all(work); }

  // Hosts as dbtable-grade's check starts them (see explore_hosts).
  [[nodiscard]] dbgrade::explore::LibraryFactory hosts(bool pipelined) const {
    constexpr double kHostSeconds = 10;
    dbgrade::explore::HostSettings h;
    h.runner = &runner;
    h.host_dir = build.binary_dir;
    h.scratch = (work / "explore").string();
    h.limits = scenario_limits();
    h.seconds = kHostSeconds;
    h.limits.timeout_seconds = static_cast<int>(kHostSeconds) + 1;
    h.limits.cpu_seconds = h.limits.timeout_seconds;
    h.output_per_call = h.limits.output_bytes;
    h.pipelined = pipelined;
    return dbgrade::explore::remote_library(h);
  }
};

Submission& submission() {
  static Submission s;
  return s;
}

void per_item(benchmark::State& state, size_t items) {
  state.SetItemsProcessed(static_cast<int64_t>(items));
}

void BM_Cgroup(benchmark::State& state) {
  std::string why_not;
  const dbgrade::Cgroups cgroups = dbgrade::Cgroups::detect(why_not);
  for (auto _ : state) {
    auto group = cgroups.make(scenario_limits().memory_bytes, 2);
    benchmark::DoNotOptimize(group);
  }
  if (!why_not.empty()) state.SetLabel("no groups: " + why_not);
}

void BM_UidLease(benchmark::State& state) {
  const dbgrade::Runner& runner = submission().runner;
  for (auto _ : state) {
    const dbgrade::UidLeases uids = runner.lease_uids(2);
    benchmark::DoNotOptimize(uids.uids().data());
  }
}

void BM_NetworkFilter(benchmark::State& state) {
  for (auto _ : state) {
    dbgrade::Fd program = dbgrade::filter_program_fd();
    benchmark::DoNotOptimize(program.get());
  }
}

void BM_BoxTrue(benchmark::State& state, bool sandboxed) {
  const Submission& s = submission();
  const dbgrade::Runner& runner = sandboxed ? s.runner : s.unsandboxed;
  const fs::path scratch = s.work / "true";
  for (auto _ : state) {
    fs::create_directories(scratch);
    dbgrade::Request request;
    request.command = {"/bin/true"};
    request.scratch = scratch.string();
    request.limits = scenario_limits();
    const dbgrade::Outcome outcome = runner.run(std::move(request));
    if (outcome.end != dbgrade::Outcome::End::kExited) state.SkipWithError(outcome.error.c_str());
  }
  fs::remove_all(scratch);
}

void BM_HostStart(benchmark::State& state) {
  const auto hosts = submission().hosts(true);
  for (auto _ : state) {
    auto library = hosts();
    library.reset();
  }
}

void BM_Scenarios(benchmark::State& state) {
  const Submission& s = submission();
  const std::vector<dbgrade::Scenario> scenarios = dbgrade::read_scenarios(GRADER_MAIN);
  size_t runs = 0;
  for (auto _ : state) {
    for (const dbgrade::Scenario& scenario : scenarios) {
      dbgrade::ScenarioRun run;
      run.judge = JUDGE_PROGRAM;
      run.host_dir = s.build.binary_dir;
      run.scenario = scenario.number;
      run.scratch = (s.work / "run").string();
      run.limits = scenario_limits();
      const dbgrade::ScenarioOutcomes outcomes = dbgrade::run_scenario(s.runner, run);
      if (!outcomes.judge.passed || !*outcomes.judge.passed) {
        state.SkipWithError(
            ("scenario " + std::to_string(scenario.number) + " did not pass").c_str());
      }
      ++runs;
    }
  }
  per_item(state, runs);
  state.counters["scenarios"] = static_cast<double>(runs) / static_cast<double>(state.iterations());
}

// The search's sequences and the oracle's answers alone, as the check
// generates them with the default settings: the check's share that does
// not depend on the submission.
void BM_Generate(benchmark::State& state) {
  constexpr std::array<size_t, 8> kLengths = {12, 24, 40, 16, 60, 90, 24, 400};
  const dbgrade::explore::CheckSettings settings;
  size_t sequences = 0;
  for (auto _ : state) {
    for (uint64_t index = 0; index < settings.max_sequences; ++index) {
      const dbgrade::explore::Sequence s = dbgrade::explore::generate(
          settings.seed, index, kLengths[index % kLengths.size()], settings.generator);
      benchmark::DoNotOptimize(s.calls.data());
      ++sequences;
    }
  }
  per_item(state, sequences);
}

// The check with the default settings; its factories count the hosts.
void BM_Check(benchmark::State& state) {
  const auto batched = submission().hosts(true);
  const auto exact = submission().hosts(false);
  auto started = std::make_shared<std::atomic<size_t>>(0);
  const dbgrade::explore::LibraryFactory counted = [batched, started] {
    ++*started;
    return batched();
  };
  const dbgrade::explore::LibraryFactory counted_exact = [exact, started] {
    ++*started;
    return exact();
  };
  const dbgrade::explore::CheckSettings settings;
  size_t sequences = 0;
  size_t calls = 0;
  for (auto _ : state) {
    const dbgrade::explore::Finding f = dbgrade::explore::check(counted, settings, counted_exact);
    if (!f.error.empty() || f.unfinished || f.found) state.SkipWithError("the check did not pass");
    sequences += f.sequences;
    calls += f.calls;
  }
  const auto iterations = static_cast<double>(state.iterations());
  per_item(state, sequences);
  state.counters["hosts"] = static_cast<double>(*started) / iterations;
  state.counters["calls"] = static_cast<double>(calls) / iterations;
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Cgroup)->Name("floor/cgroup")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UidLease)->Name("floor/uid_lease")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkFilter)
    ->Name("floor/network_filter")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BoxTrue, sandboxed, true)
    ->Name("floor/box_true")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BoxTrue, unsandboxed, false)
    ->Name("floor/box_true_unsandboxed")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HostStart)->Name("floor/host_start")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scenarios)
    ->Name("floor/scenarios")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Generate)->Name("floor/generate")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Check)
    ->Name("floor/check")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
