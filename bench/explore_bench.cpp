// dbtable_explore_bench: how fast the differential check makes calls, beside
// the floor of any conversation between two processes, measured in the same
// run:
//   - explore/pipe_round_trip: one byte there and back over two pipes to a
//     child process that echoes it (a bare round trip);
//   - explore/host_batched: calls of generated sequences through the
//     library's host (the project's library built with the server, in a box
//     as dbtable-grade starts it), in batches, as the check's search makes
//     them;
//   - explore/host_one_at_a_time: the same calls each waiting for its
//     answer, as the check's exact replays make them;
//   - explore/in_process: the same calls on the project's library in this
//     process (the oracle's share of the cost);
//   - explore/check_typical: the whole check of bench/typical/, the search
//     and any shrinking, in sequences per second.
// items_per_second is calls (or round trips) per second of wall-clock time.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "explore/check.h"
#include "explore/generator.h"
#include "explore/oracle.h"
#include "explore/remote_library.h"
#include "grading/build.h"
#include "grading/source_constants.h"
#include "model/results.h"
#include "run/probe.h"
#include "run/sandbox.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::wire::Call;
using dbgrade::wire::Handle;

// As dbtable-grade's main() does: a write to a host that has ended is
// EPIPE, not the end of the benchmark.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

constexpr size_t kSequenceLength = 60;
constexpr size_t kSequences = 64;

// Generated sequences, their handles moved so that one process can take
// them all one after the other.
struct Workload {
  std::vector<std::vector<Call>> sequences;
  size_t calls = 0;
};

const Workload& workload() {
  static const Workload w = [] {
    Workload out;
    Handle offset = 0;
    for (uint64_t i = 0; i < kSequences; ++i) {
      auto s = dbgrade::explore::generate(7, i, kSequenceLength, {});
      Handle highest = offset;
      for (Call& c : s.calls) {
        for (Handle* h : {&c.table, &c.other, &c.result}) {
          if (*h != 0) *h += offset;
          highest = std::max(highest, *h);
        }
      }
      offset = highest;
      out.calls += s.calls.size();
      out.sequences.push_back(std::move(s.calls));
    }
    return out;
  }();
  return w;
}

void BM_PipeRoundTrip(benchmark::State& state) {
  std::array<int, 2> there{};
  std::array<int, 2> back{};
  if (pipe(there.data()) != 0 || pipe(back.data()) != 0) throw std::runtime_error("pipe");
  // A raw fork: the echo is this program's own loop, so that the round trip
  // costs the pipes alone.
  const pid_t child = fork();
  if (child == 0) {
    close(there[1]);
    close(back[0]);
    char byte = 0;
    while (read(there[0], &byte, 1) == 1 && write(back[1], &byte, 1) == 1) {
    }
    _exit(0);
  }
  close(there[0]);
  close(back[1]);
  char byte = 'x';
  for (auto _ : state) {
    if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) {
      state.SkipWithError("the echo stopped");
      break;
    }
  }
  close(there[1]);
  close(back[0]);
  waitpid(child, nullptr, 0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The project's library built with the server, once, in a scratch folder.
// A runner that boxes as dbtable-grade does on this machine.
dbgrade::Runner make_runner() {
  std::string why_not;
  dbgrade::Cgroups cgroups = dbgrade::Cgroups::detect(why_not);
  std::shared_ptr<dbgrade::UidPool> uids = dbgrade::box_uids();
  const dbgrade::Sandbox sandbox = dbgrade::probe_sandbox(SUPERVISOR, cgroups, uids, why_not);
  return {sandbox, SUPERVISOR, std::move(cgroups), std::move(uids)};
}

struct Host {
  dbgrade::Runner runner = make_runner();
  fs::path work;
  dbgrade::Build build;
  explicit Host(const std::string& submission, const std::string& name)
      : work(fs::temp_directory_path() /
             ("dbtable-explore-bench-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(work);
    dbgrade::BuildSettings settings;
    settings.compiler = {COMPILER};
    settings.host_dir = HOST_SOURCES;
    constexpr uint64_t kGiB = uint64_t{1} << 30U;
    settings.limits.timeout_seconds = 120;
    settings.limits.cpu_seconds = 240;
    settings.limits.memory_bytes = 4 * kGiB;
    settings.limits.processes = 64;
    settings.limits.file_bytes = kGiB;
    settings.limits.tmp_bytes = kGiB;
    settings.limits.output_bytes = 1U << 20U;
    settings.limits.error_bytes = 1U << 20U;
    build = dbgrade::build_submission(runner, settings, submission, (work / "build").string());
    if (build.status != dbgrade::Status::kGraded) throw std::runtime_error(build.log);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  Host(Host&&) = delete;
  Host& operator=(Host&&) = delete;
  ~Host() { fs::remove_all(work); }

  dbgrade::explore::LibraryFactory factory(bool pipelined) {
    dbgrade::explore::HostSettings h;
    h.runner = &runner;
    h.host_dir = build.binary_dir;
    h.scratch = (work / "explore").string();
    constexpr uint64_t kMemory = uint64_t{1} << 30U;
    h.limits.timeout_seconds = 3600;
    h.limits.cpu_seconds = 3600;
    h.limits.memory_bytes = kMemory;
    h.limits.file_bytes = kMemory;
    h.limits.tmp_bytes = kMemory;
    h.limits.output_bytes = 1U << 20U;
    h.limits.error_bytes = 1U << 20U;
    h.seconds = 10;  // as dbtable-grade gives each host process
    h.output_per_call = 1U << 20U;
    h.pipelined = pipelined;
    return dbgrade::explore::remote_library(h);
  }
};

Host& host() {
  static Host h(TABLE_DIR, "table");
  return h;
}

// The typical submission of bench/typical/, as graded by dbtable-grade.
Host& typical() {
  static Host h(TYPICAL_DIR, "typical");
  return h;
}

void BM_Host(benchmark::State& state, bool pipelined) {
  const auto factory = host().factory(pipelined);
  size_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto library = factory();  // handles are the workload's: a fresh process each time
    state.ResumeTiming();
    for (const std::vector<Call>& sequence : workload().sequences) {
      const auto ending =
          library->run(sequence, [](size_t, const dbgrade::explore::Observed&) { return true; });
      if (ending.broken()) state.SkipWithError("the library broke");
      calls += sequence.size();
    }
    state.PauseTiming();
    library.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}

void BM_InProcess(benchmark::State& state) {
  size_t calls = 0;
  for (auto _ : state) {
    dbgrade::explore::Oracle library;
    for (const std::vector<Call>& sequence : workload().sequences) {
      library.run(sequence, [](size_t, const dbgrade::explore::Observed&) { return true; });
      calls += sequence.size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}

// The whole differential check of the typical submission, as dbtable-grade
// makes it with its default settings but for the number of sequences
// (state.range(0)): the search through one batched host per few
// sequences, and the exact replays of any difference. items_per_second is
// sequences per second: --explore-sequences divided by it is what the check
// costs a submission on this machine.
void BM_Check(benchmark::State& state) {
  const auto batched = typical().factory(true);
  const auto exact = typical().factory(false);
  dbgrade::explore::CheckSettings settings;
  settings.seed = 7;
  settings.max_sequences = static_cast<size_t>(state.range(0));
  // The submission's own constants, as dbtable-grade reads them.
  const std::string source = dbgrade::read_source(std::string(TYPICAL_DIR) + "/database.cpp",
                                                  dbgrade::kMaxSimilaritySourceBytes);
  const std::string header = dbgrade::read_source(std::string(TYPICAL_DIR) + "/database.h",
                                                  dbgrade::kMaxSimilaritySourceBytes);
  settings.generator.constants = std::make_shared<const dbgrade::explore::Constants>(
      dbgrade::source_constants({source, header}));
  size_t sequences = 0;
  for (auto _ : state) {
    const dbgrade::explore::Finding f = dbgrade::explore::check(batched, settings, exact);
    if (!f.error.empty() || f.unfinished) state.SkipWithError("the check did not finish");
    sequences += f.sequences;
    state.counters["found"] = f.found ? 1 : 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(sequences));
}

BENCHMARK(BM_PipeRoundTrip)->Name("explore/pipe_round_trip")->UseRealTime();
BENCHMARK_CAPTURE(BM_Host, batched, true)
    ->Name("explore/host_batched")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Host, one_at_a_time, false)
    ->Name("explore/host_one_at_a_time")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcess)->Name("explore/in_process")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Check)
    ->Name("explore/check_typical")
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
