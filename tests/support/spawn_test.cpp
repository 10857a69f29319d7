// The helper that tests and benchmarks run programs with: what the program
// is given and what comes back of it.
#include "support/spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using dbtest::Command;
using dbtest::Result;

struct Case {
  const char* label;
  Command command;
  int exit_code;
  int signal;
  const char* out;
  const char* err;
};

Command sh(const std::string& script) {
  return Command({"/bin/sh", "-c", script});
}

Command with_cwd(Command c, const std::string& cwd) {
  c.cwd = cwd;
  return c;
}

Command with_env(Command c, const std::string& variable) {
  c.env = {variable};
  return c;
}

Command with_input(Command c, const std::string& input) {
  c.input = input;
  return c;
}

TEST(Spawn, GivesTheProgramWhatTheCommandSaysAndReturnsItsEndAndOutputs) {
  const std::array<Case, 7> cases = {{
      {"exit code", sh("exit 3"), 3, 0, "", ""},
      {"signal", sh("kill -TERM $$"), -1, SIGTERM, "", ""},
      {"both streams", sh("printf out; printf err >&2"), 0, 0, "out", "err"},
      {"no shell between", Command({"/bin/echo", "$HOME", "a  b"}), 0, 0, "$HOME a  b\n", ""},
      {"working directory", with_cwd(Command({"/bin/pwd"}), "/"), 0, 0, "/\n", ""},
      {"environment", with_env(sh("printf %s \"$SPAWN_TEST\""), "SPAWN_TEST=set"), 0, 0, "set", ""},
      {"standard input", with_input(Command({"/bin/cat"}), "a\nb"), 0, 0, "a\nb", ""},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result r = dbtest::run(c.command);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.status(), c.signal != 0 ? 128 + c.signal : c.exit_code);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Spawn, WritesBothStreamsToOneFileAndGivesThePassedDescriptors) {
  const fs::path log = fs::temp_directory_path() / ("spawn-test-" + std::to_string(getpid()));
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe(ends.data()), 0);
  Command c = sh("printf out; printf err >&2; printf passed >&5");
  c.out_file = log.string();
  c.err_file = log.string();
  c.pass = {{ends[1], 5}};
  const Result r = dbtest::run(c);
  close(ends[1]);
  std::array<char, 16> buf{};
  const ssize_t n = read(ends[0], buf.data(), buf.size());
  close(ends[0]);
  EXPECT_EQ(r.status(), 0);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(std::max<ssize_t>(n, 0))), "passed");
  std::ostringstream text;
  text << std::ifstream(log).rdbuf();
  EXPECT_EQ(text.str(), "outerr");
  fs::remove(log);
}

// The state letter of process `pid` in /proc; 'Z' for a zombie, ' ' when
// it is gone.
char state_of(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : ' ';
}

// Bounded: the program and the one it started sleep 30 s at most.
TEST(Spawn, KillsTheProgramsGroupAtItsTimeout) {
  Command c = sh("sleep 30 & echo $!; sleep 30");
  c.timeout = std::chrono::seconds(1);
  dbtest::Process p(c);
  EXPECT_TRUE(p.running());
  const Result r = p.wait();
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_FALSE(p.running());
  const std::string background = r.out.substr(0, r.out.find('\n'));
  ASSERT_FALSE(background.empty());
  // SIGKILL reaches the group at once, but a process that was running on
  // another core leaves the run queue only when the kernel next looks at
  // it: on a loaded machine it may still read as running for a moment.
  const auto ended = [](char state) { return state == ' ' || state == 'Z' || state == 'X'; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char state = state_of(background);
  while (!ended(state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = state_of(background);
  }
  EXPECT_TRUE(ended(state)) << "the group's other process: " << state;
}

TEST(Spawn, RefusesAProgramThatCannotBeStarted) {
  EXPECT_THROW(dbtest::run(Command({"/nonexistent/program"})), std::runtime_error);
}

}  // namespace
