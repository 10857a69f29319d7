// How boxes start: programs written and run while other threads fork never
// meet "Text file busy"; every box starts with the default signal
// dispositions, no signal blocked and the documented environment, whatever
// this process ignores or blocks; and a scenario's two boxes get their uids
// together, without the wait counting against them. Every program run here
// is bounded by its limits, every loop by its count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "explore/remote_library.h"
#include "grading/scenario_run.h"
#include "run/cgroup.h"
#include "run/fork_lock.h"
#include "run/identity.h"
#include "run/probe.h"
#include "run/process.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::Outcome;
using dbgrade::Request;
using dbgrade::Runner;

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Boxes under uids of their own pass through it.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return dir;
}

Request request_of(std::vector<std::string> command, const std::string& scratch) {
  Request r;
  r.command = std::move(command);
  r.scratch = scratch;
  r.limits.timeout_seconds = 60;
  r.limits.cpu_seconds = 60;
  r.limits.tmp_bytes = size_t{1} << 20U;
  r.limits.output_bytes = 1U << 16U;
  r.limits.error_bytes = 1U << 16U;
  return r;
}

// What went wrong with a run that should have exited 0 at its first start.
std::string trouble(const Outcome& o) {
  std::string text = o.error + o.err;
  for (const std::string& retry : o.start_retries) text += "\nretried: " + retry;
  return text;
}

TEST(ProgramsWrittenAndRun, NeverMeetATextFileBusyWhileOtherThreadsFork) {
  const fs::path dir = fresh_dir("written-and-run");
  constexpr int kWriters = 4;
  constexpr int kForkers = 8;
  constexpr int kRounds = 50;
  std::atomic<int> busy{0};
  std::atomic<int> failed{0};
  std::string first_trouble;
  std::mutex trouble_mutex;
  const auto note = [&](const Outcome& o) {
    const bool was_busy = std::any_of(o.start_retries.begin(), o.start_retries.end(),
                                      [](const std::string& r) {
                                        return r.find("Text file busy") != std::string::npos;
                                      }) ||
                          o.error.find("Text file busy") != std::string::npos;
    if (was_busy) ++busy;
    if (o.end != Outcome::End::kExited || o.code != 0 || !o.start_retries.empty()) {
      ++failed;
      const std::lock_guard<std::mutex> lock(trouble_mutex);
      if (first_trouble.empty()) first_trouble = trouble(o);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(kWriters + kForkers);
  // Writers copy the supervisor and a program, and at once run the copy of
  // the one under the copy of the other: both are exec'd right after the
  // copies are closed.
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string stem =
            (dir / ("w" + std::to_string(w) + "-" + std::to_string(i))).string();
        dbgrade::copy_for_boxes(GRADE_SUPERVISOR, stem + "-run", 0755);
        dbgrade::copy_for_boxes("/bin/true", stem + "-true", 0755);
        const Runner runner(dbgrade::Sandbox(), stem + "-run");
        note(runner.run(request_of({stem + "-true"}, dir.string())));
      }
    });
  }
  // Forkers start boxes all the while.
  for (int f = 0; f < kForkers; ++f) {
    threads.emplace_back([&] {
      const Runner runner(dbgrade::Sandbox(), GRADE_SUPERVISOR);
      for (int i = 0; i < 2 * kRounds; ++i)
        note(runner.run(request_of({"/bin/true"}, dir.string())));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(busy.load(), 0) << first_trouble;
  EXPECT_EQ(failed.load(), 0) << first_trouble;
  fs::remove_all(dir);
}

// The runner as dbtable-grade makes one here, with its sandbox (when this
// machine has one) or without.
Runner runner_with(bool sandboxed, std::string& skip) {
  std::string why;
  dbgrade::Cgroups cgroups = dbgrade::Cgroups::detect(why);
  auto uids = dbgrade::box_uids();
  dbgrade::Sandbox sandbox;
  if (sandboxed) {
    sandbox = dbgrade::probe_sandbox(GRADE_SUPERVISOR, cgroups, uids, why);
    if (!sandbox.active()) skip = why;
  }
  return {sandbox, GRADE_SUPERVISOR, std::move(cgroups), std::move(uids)};
}

std::string line_of(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) == 0) return line;
  }
  return "";
}

// Changes this process as a grading may have: SIGPIPE and SIGUSR1 ignored,
// SIGUSR2 and the stop signals blocked in the calling thread; undone at the
// end.
class DisturbedSignals {
 public:
  DisturbedSignals() {
    old_pipe_ = std::signal(SIGPIPE, SIG_IGN);
    old_usr1_ = std::signal(SIGUSR1, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    for (const int sig : {SIGUSR2, SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  DisturbedSignals(const DisturbedSignals&) = delete;
  DisturbedSignals& operator=(const DisturbedSignals&) = delete;
  DisturbedSignals(DisturbedSignals&&) = delete;
  DisturbedSignals& operator=(DisturbedSignals&&) = delete;
  ~DisturbedSignals() {
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    std::signal(SIGUSR1, old_usr1_);
    std::signal(SIGPIPE, old_pipe_);
  }

 private:
  sighandler_t old_pipe_;
  sighandler_t old_usr1_;
  sigset_t old_mask_{};
};

TEST(EveryBox, StartsWithDefaultSignalsNoneBlockedAndTheDocumentedEnvironment) {
  const fs::path dir = fresh_dir("box-start");
  const DisturbedSignals disturbed;
  for (const bool sandboxed : {false, true}) {
    SCOPED_TRACE(sandboxed ? "in the sandbox" : "without the sandbox");
    std::string skip;
    const Runner runner = runner_with(sandboxed, skip);
    if (!skip.empty()) {
      std::cout << "no sandbox here: " << skip << "\n";
      continue;
    }
    const std::string scratch = (dir / (sandboxed ? "s" : "n")).string();
    fs::create_directories(scratch);
    fs::permissions(scratch, fs::perms::all);
    const std::string tmp = sandboxed ? "/tmp" : scratch;

    const Outcome status = runner.run(request_of({"/bin/cat", "/proc/self/status"}, scratch));
    ASSERT_EQ(status.end, Outcome::End::kExited) << trouble(status);
    EXPECT_EQ(line_of(status.out, "SigIgn:"), "SigIgn:\t0000000000000000");
    EXPECT_EQ(line_of(status.out, "SigBlk:"), "SigBlk:\t0000000000000000");

    struct Case {
      const char* label;
      bool result_channel;
      std::string expected;
    };
    // Without the sandbox HOME and TMPDIR are a private folder of the box's,
    // made for the run: TMP stands for it below.
    const std::string home = sandboxed ? tmp : "TMP";
    std::string common = "PATH=/usr/local/bin:/usr/bin:/bin\nHOME=";
    common += home;
    common += "\nTMPDIR=";
    common += home;
    common += "\nLC_ALL=C\nPWD=";
    common += tmp;
    common += "\n";
    const std::vector<Case> cases = {
        {"a box", false, common},
        {"a judge's box, with its result channel", true, common + "DBTABLE_GRADE_RESULT_FD=4\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      Request env = request_of({"/usr/bin/env"}, scratch);
      env.result_channel = c.result_channel;
      Outcome o = runner.run(std::move(env));
      ASSERT_EQ(o.end, Outcome::End::kExited) << trouble(o);
      if (!sandboxed) {
        const std::string own = line_of(o.out, "HOME=").substr(std::string("HOME=").size());
        EXPECT_NE(own, scratch);
        EXPECT_FALSE(fs::exists(own)) << "removed after the run";
        for (size_t at = o.out.find(own); !own.empty() && at != std::string::npos;
             at = o.out.find(own)) {
          o.out.replace(at, own.size(), "TMP");
        }
      }
      EXPECT_EQ(o.out, c.expected);
    }
  }
  fs::remove_all(dir);
}

// The runner of the scenario tests below: boxes under the uids of `pool`.
Runner pool_runner(std::shared_ptr<dbgrade::UidPool> pool) {
  return {dbgrade::Sandbox(), GRADE_SUPERVISOR, dbgrade::Cgroups(), std::move(pool)};
}

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

TEST(AScenariosBoxes, GetTheirUidsTogetherAndTheWaitIsNotTheirTime) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: boxes keep this uid";
  const fs::path dir = fresh_dir("uid-pair");
  const fs::path locks = dir / "locks";
  const fs::path log = dir / "log";
  fs::create_directories(dir / "marks");
  fs::permissions(dir / "marks", fs::perms::all);
  const std::string mark = "echo \"$(id -u)\" >" + (dir / "marks").string();
  write_script(dir / "judge", mark + "/judge\nprintf 'PASS\\n' >&4\n");
  fs::create_directories(dir / "host-bin");
  fs::permissions(dir / "host-bin",
                  fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
  write_script(dir / "host-bin" / "host", mark + "/host\n");

  // Two uids, one of them held by another grading on this machine.
  constexpr uid_t kFirst = 70200;
  auto pool = std::make_shared<dbgrade::UidPool>(kFirst, 2, locks.string());
  auto other = std::make_unique<dbgrade::UidPool>(kFirst, 2, locks.string());
  const uid_t held = other->lease();
  ASSERT_NE(held, static_cast<uid_t>(-1));
  const Runner runner = pool_runner(pool);

  dbgrade::ScenarioRun run;
  run.judge = (dir / "judge").string();
  run.host_dir = (dir / "host-bin").string();
  run.scenario = 1;
  run.scratch = (dir / "run").string();
  run.limits.timeout_seconds = 2;
  run.limits.cpu_seconds = 2;
  run.limits.output_bytes = 4096;
  run.limits.error_bytes = 4096;
  dbgrade::ScenarioOutcomes outcomes;
  std::thread scenario([&] { outcomes = dbgrade::run_scenario(runner, run); });

  // With one uid free the pair waits, holding none; neither box starts.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool->waiting() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  ASSERT_EQ(pool->waiting(), 1U);
  EXPECT_EQ(pool->leased(), 0U);
  // Held for longer than the runs' timeout: the wait is not theirs.
  std::this_thread::sleep_for(std::chrono::seconds(run.limits.timeout_seconds + 1));
  EXPECT_FALSE(fs::exists(dir / "marks" / "judge"));
  EXPECT_FALSE(fs::exists(dir / "marks" / "host"));
  EXPECT_EQ(pool->leased(), 0U);
  other.reset();  // the other grading ends: both uids are free
  scenario.join();

  EXPECT_EQ(outcomes.judge.end, Outcome::End::kExited) << trouble(outcomes.judge);
  EXPECT_EQ(outcomes.judge.passed, std::optional<bool>(true)) << trouble(outcomes.judge);
  EXPECT_NE(outcomes.host.end, Outcome::End::kError) << trouble(outcomes.host);
  std::string judge_uid;
  std::string host_uid;
  std::ifstream(dir / "marks" / "judge") >> judge_uid;
  std::ifstream(dir / "marks" / "host") >> host_uid;
  EXPECT_NE(judge_uid, host_uid);
  for (const std::string& uid : {judge_uid, host_uid}) {
    EXPECT_TRUE(uid == std::to_string(kFirst) || uid == std::to_string(kFirst + 1)) << uid;
  }
  EXPECT_EQ(pool->leased(), 0U);
  fs::remove_all(dir);
}

TEST(AScenariosBoxes, AreAnErrorAtOnceWhenThePoolCanNeverHoldBoth) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: boxes keep this uid";
  const fs::path dir = fresh_dir("uid-single");
  const Runner runner = pool_runner(std::make_shared<dbgrade::UidPool>(70210, 1, ""));
  dbgrade::ScenarioRun run;
  run.judge = "/bin/true";
  run.host_dir = dir.string();
  run.scratch = (dir / "run").string();
  EXPECT_THROW(dbgrade::run_scenario(runner, run), std::runtime_error);
  fs::remove_all(dir);
}

TEST(TheChecksHost, ThatCannotBeStartedIsTheGradersFault) {
  const fs::path dir = fresh_dir("check-host");
  const Runner broken(dbgrade::Sandbox(), "/nonexistent/dbtable-grade-run");
  dbgrade::explore::HostSettings hosts;
  hosts.runner = &broken;
  hosts.host_dir = dir.string();
  hosts.scratch = (dir / "explore").string();
  hosts.limits.output_bytes = 4096;
  hosts.limits.error_bytes = 4096;
  hosts.seconds = 10;
  const dbgrade::explore::LibraryFactory factory = dbgrade::explore::remote_library(hosts);
  EXPECT_THROW(factory(), dbgrade::GraderFault);
  fs::remove_all(dir);
}

// The supervisor with a stop signal from its parent already pending when
// it starts (sent while the signal was blocked, before exec): the signal
// came before any of its waits, and must still stop the program. Bounded:
// a supervisor that missed it would report the program's exit after 20 s.
TEST(TheSupervisor, TakesAStopSignalThatCameBeforeItsWait) {
  std::array<int, 2> status{};
  std::array<int, 2> go{};
  ASSERT_EQ(pipe2(status.data(), O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go.data(), O_CLOEXEC), 0);
  constexpr int kStatusFd = 3;
  std::vector<std::string> args = {GRADE_SUPERVISOR,
                                   std::to_string(kStatusFd),
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "-1",
                                   "/bin/sleep",
                                   "20"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  // A raw fork: the signal must be blocked, and sent, between fork and exec.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    char byte = 0;
    if (write(status[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
    if (dup2(status[1], kStatusFd) != kStatusFd) _exit(1);
    execv(argv[0], argv.data());
    _exit(1);
  }
  close(go[0]);
  char ready = 0;
  ASSERT_EQ(read(status[0], &ready, 1), 1);
  // Blocked in the child: pending from now on, through exec.
  ASSERT_EQ(kill(child, SIGTERM), 0);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  close(status[1]);
  std::string lines;
  std::array<char, 64> buf{};
  for (ssize_t n; (n = read(status[0], buf.data(), buf.size())) > 0;) {
    lines.append(buf.data(), static_cast<size_t>(n));
  }
  close(status[0]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
  EXPECT_EQ(lines.substr(lines.rfind('\n', lines.size() - 2) + 1), "signal 9\n") << lines;
}

}  // namespace
