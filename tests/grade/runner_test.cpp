// The Runner's descriptors passed to a run: what two runs connected by a
// pipe see; and a mount that hides a directory of the system's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>

#include "run/probe.h"
#include "run/process.h"

namespace {

using dbgrade::Outcome;
using dbgrade::Request;
using dbgrade::Runner;

struct PipeEnds {
  int read = -1;
  int write = -1;
};

PipeEnds make_pipe() {
  std::array<int, 2> fds{};
  EXPECT_EQ(pipe2(fds.data(), O_CLOEXEC), 0);
  return {fds[0], fds[1]};
}

Request request_of(std::vector<std::string> command) {
  Request r;
  r.command = std::move(command);
  r.scratch = std::filesystem::temp_directory_path().string();
  r.limits.output_bytes = 4096;
  r.limits.error_bytes = 4096;
  return r;
}

TEST(Runner, TwoRunsJoinedByAPipeSeeEachOthersEnd) {
  const Runner runner(dbgrade::Sandbox(), GRADE_SUPERVISOR);
  const PipeEnds pipe = make_pipe();
  Request writer = request_of({"/bin/sh", "-c", "echo one; echo two >&5"});
  // The run closes each descriptor it is passed: each number gets its own.
  writer.pass(STDOUT_FILENO, dbgrade::Fd(pipe.write));
  writer.pass(5, dbgrade::Fd(dup(pipe.write)));
  Request reader = request_of({"/bin/cat"});
  reader.pass(STDIN_FILENO, dbgrade::Fd(pipe.read));
  Outcome written;
  std::thread first([&] { written = runner.run(std::move(writer)); });
  // cat ends only when every writing end is closed: the writer's, and the
  // copies this program had until the writer was started.
  const Outcome read = runner.run(std::move(reader));
  first.join();
  EXPECT_EQ(read.end, Outcome::End::kExited);
  EXPECT_EQ(read.out, "one\ntwo\n");
  // A replaced standard output is not captured.
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.end, Outcome::End::kExited);
}

TEST(Runner, AMountWithoutAHostPathHidesWhatTheSystemShowsThere) {
  std::string notice;
  const dbgrade::Sandbox sandbox =
      dbgrade::probe_sandbox(GRADE_SUPERVISOR, dbgrade::Cgroups(), nullptr, notice);
  if (!sandbox.active()) GTEST_SKIP() << notice;
  const Runner runner(sandbox, GRADE_SUPERVISOR);
  Request list = request_of({"/bin/sh", "-c", "ls -A /usr/share /usr/bin/ls; : >/usr/share/x"});
  list.mounts = {{"", "/usr/share", false}};
  list.limits.tmp_bytes = size_t{1} << 20U;
  const Outcome outcome = runner.run(std::move(list));
  // /usr is there; /usr/share is empty, and nothing can be written there.
  EXPECT_EQ(outcome.out, "/usr/bin/ls\n\n/usr/share:\n") << outcome.err;
  EXPECT_NE(outcome.err.find("Read-only file system"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.code, 0);
}

}  // namespace
