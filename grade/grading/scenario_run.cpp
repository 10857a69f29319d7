#include "grading/scenario_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "grading/build.h"
#include "protocol/codec.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

// The host's run outlasts the judge's by this much: a host that hangs is
// seen as the judge's timeout, and the host is cancelled then.
constexpr int kHostExtraSeconds = 2;

struct PipeEnds {
  int read = -1;
  int write = -1;
};

// Close-on-exec, so that a process another thread starts meanwhile does not
// keep them open: only the run they are passed to gets them.
PipeEnds make_pipe() {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  return {fds[0], fds[1]};
}

}  // namespace

ScenarioOutcomes run_scenario(const Runner& runner, const ScenarioRun& run) {
  const Sandbox& sandbox = runner.sandbox();
  const PipeEnds calls = make_pipe();
  const PipeEnds answers = make_pipe();
  const PipeEnds output = make_pipe();

  const Mount bin{run.host_dir, "/grade/bin", false};
  Request host;
  host.command = {sandbox.view(bin) + "/" + kHostProgram};
  host.mounts = {bin};
  for (const std::string& dir : run.hidden) host.mounts.push_back({"", dir, false});
  host.scratch = run.scratch + "/host";
  host.limits = run.limits;
  host.limits.timeout_seconds += kHostExtraSeconds;
  host.passed = {{wire::kHostCallsFd, calls.read},
                 {wire::kHostAnswersFd, answers.write},
                 {STDOUT_FILENO, output.write}};

  const Mount judge_program{run.judge, "/grade/judge/dbtable-grade-judge", false};
  Request judge;
  judge.command = {sandbox.view(judge_program), std::to_string(run.scenario)};
  judge.mounts = {judge_program};
  judge.scratch = run.scratch + "/judge";
  judge.result_channel = true;
  judge.limits = run.limits;
  // The address-space limit is the library's: the judge is this project's
  // own program, whose frames are bounded, and may be built with a
  // sanitizer that reserves far more address space than it uses.
  judge.limits.memory_bytes = 0;
  judge.passed = {{wire::kJudgeCallsFd, calls.write},
                  {wire::kJudgeAnswersFd, answers.read},
                  {wire::kJudgeHostOutputFd, output.read}};

  fs::create_directories(host.scratch);
  fs::create_directories(judge.scratch);
  std::atomic<bool> judge_done{false};
  host.cancel = &judge_done;

  ScenarioOutcomes outcomes;
  std::exception_ptr host_failure;
  std::thread host_thread([&] {
    try {
      outcomes.host = runner.run(host);
    } catch (...) {
      host_failure = std::current_exception();
    }
  });
  std::exception_ptr judge_failure;
  try {
    outcomes.judge = runner.run(judge);
  } catch (...) {
    judge_failure = std::current_exception();
  }
  judge_done = true;
  host_thread.join();
  fs::remove_all(run.scratch);
  if (judge_failure) std::rethrow_exception(judge_failure);
  if (host_failure) std::rethrow_exception(host_failure);
  return outcomes;
}

}  // namespace dbgrade
