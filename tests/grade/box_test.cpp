// The boxes runs go in: the uid pool, the control group paths, which
// compiler directories a build box may show, and the runner's interface
// (descriptors given to a box, cancelling, the grader's own failures, boxes
// side by side, the CPU-time limit over a box). Every program run here is
// bounded by its limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "grading/build.h"
#include "grading/grading.h"
#include "grading/memory_budget.h"
#include "run/cgroup.h"
#include "run/identity.h"
#include "run/network_filter.h"
#include "run/probe.h"
#include "run/process.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::Outcome;
using dbgrade::UidPool;

// Gives a directory that is empty at each call: the pid keeps test processes running at once
// apart, and the removal clears what an earlier call with the same name left. A second call with
// the same name in one process therefore wipes the first one's files, which the memory group test
// below relies on between its cases.
fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The pool holds exactly 70000 to 70002, so three leases empty it. The first three are compared as
// a set because the order they come in is not part of the promise. After b alone is released, the
// next lease can only be b.
TEST(UidPool, LeasesEachUidToOneHolderAtATime) {
  const fs::path locks = fresh_dir("uid-locks");
  UidPool pool(70000, 3, locks.string());
  const uid_t a = pool.lease();
  const uid_t b = pool.lease();
  const uid_t c = pool.lease();
  EXPECT_EQ((std::set<uid_t>{a, b, c}), (std::set<uid_t>{70000, 70001, 70002}));
  EXPECT_EQ(pool.leased(), 3U);
  pool.release(b);
  EXPECT_EQ(pool.lease(), b);
  // Another pool over the same lock files (another dbtable-grade) gets
  // only what this one does not hold.
  pool.release(a);
  // Both pools cover the same range and meet only through the lock files in `locks`. At this point
  // the first pool still holds b and c, so a, released just above, is the one uid left for this
  // one.
  UidPool other(70000, 3, locks.string());
  EXPECT_EQ(other.lease(), a);
  fs::remove_all(locks);
}

// Eight threads compete for four uids, so some must wait. Each slot of `holders` counts the
// present holders of one uid: uid 70102 uses slot 2. A fetch_add that returns anything but 0 means
// another thread held the same uid at that moment.
TEST(UidPool, ThreadsNeverShareAUid) {
  UidPool pool(70100, 4, "");
  std::array<std::atomic<int>, 4> holders{};
  std::atomic<bool> shared{false};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const dbgrade::UidLease lease(&pool);
        if (holders[lease.uid() - 70100].fetch_add(1) != 0) shared = true;
        // The count goes down while the lease is still held, as the lease ends with the loop body.
        // Counting down after the release would let the next holder see a stale 1 and report
        // sharing that never happened.
        holders[lease.uid() - 70100].fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(shared);
  EXPECT_EQ(pool.leased(), 0U);
}

// A request for two uids must wait until both are free and hold nothing meanwhile. The second pool
// takes one of the two, a thread asks the first pool for both, and the state is looked at while
// that thread waits.
TEST(UidPool, ALeaseOfTwoIsAllOrNothing) {
  const fs::path locks = fresh_dir("uid-pair-locks");
  UidPool pool(70300, 2, locks.string());
  // Another dbtable-grade over the same lock files holds one of the two.
  auto other = std::make_unique<UidPool>(70300, 2, locks.string());
  const uid_t held = other->lease();
  std::vector<uid_t> pair;
  // `pair` is written by this thread and read only after the join, so it needs no lock.
  std::thread waiter([&] { pair = pool.lease(2); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until the thread is really blocked inside lease(2); checked any earlier, leased() would
  // be 0 merely because nothing had been asked yet. The 60 seconds bound the wait, and the
  // expectation below reports it if they run out.
  while (pool.waiting() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(pool.waiting(), 1U);
  EXPECT_EQ(pool.leased(), 0U) << "half a pair is never held";
  // The waiter can finish only now that both uids are free. This must come before the join, which
  // would otherwise wait for a lease that cannot be granted.
  other->release(held);
  waiter.join();
  EXPECT_EQ((std::set<uid_t>(pair.begin(), pair.end())), (std::set<uid_t>{70300, 70301}));
  // More than the pool holds is never waited for.
  EXPECT_TRUE(pool.lease(3).empty());
  fs::remove_all(locks);
}

// With three uids, a pair and a single fit side by side but two pairs do not, so pairs keep having
// to wait. If halves of pairs could be held, three threads with one uid each would block one
// another for good and the joins would not return.
TEST(UidPool, PairsAndSinglesSideBySideNeverShareAndAllFinish) {
  UidPool pool(70400, 3, "");
  std::array<std::atomic<int>, 3> holders{};
  std::atomic<bool> shared{false};
  std::vector<std::thread> threads;
  threads.reserve(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread alternates between two uids and one, and neighbouring threads start on
        // opposite sizes: thread 0 begins with a pair, thread 1 with a single.
        const dbgrade::UidLeases leases(&pool, (t + i) % 2 == 0 ? 2 : 1);
        for (const uid_t uid : leases.uids()) {
          if (holders[uid - 70400].fetch_add(1) != 0) shared = true;
        }
        for (const uid_t uid : leases.uids()) holders[uid - 70400].fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(shared);
  EXPECT_EQ(pool.leased(), 0U);
}

// Checks both parsers on text in the form of /proc/self/cgroup and /proc/self/mountinfo. The key
// is the controller name, with the empty string for the unified (v2) hierarchy.
TEST(Cgroups, OwnGroupsAndMountsAreRead) {
  // Only the first two colons of a line separate fields, so the path "/x:y" keeps its own colon. A
  // list such as "cpu,cpuacct" gives one entry for each controller, both with the same path.
  const auto own = dbgrade::parse_proc_cgroup(
      "12:pids:/\n4:memory:/process_api/abc\n2:cpu,cpuacct:/x:y\n0::/user.slice/s.scope\n");
  EXPECT_EQ(own.at("pids"), "/");
  EXPECT_EQ(own.at("memory"), "/process_api/abc");
  EXPECT_EQ(own.at("cpuacct"), "/x:y");
  EXPECT_EQ(own.at("cpu"), "/x:y");
  EXPECT_EQ(own.at(""), "/user.slice/s.scope");

  // The fourth field is the part of the hierarchy that is mounted. The pids line has "/sub" there,
  // so paths read from the process's own groups would not line up below its mount point, and it is
  // left out. The "shared:9" field is optional: the first line has it and the others do not, so
  // the type must be found after the " - ".
  const auto mounts = dbgrade::parse_cgroup_mounts(
      "30 25 0:26 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
      "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
      "32 25 0:28 /sub /elsewhere rw - cgroup cgroup rw,pids\n"
      "33 25 0:29 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
  EXPECT_EQ(mounts.at("memory"), "/sys/fs/cgroup/memory");
  EXPECT_EQ(mounts.at("cpuacct"), "/sys/fs/cgroup/cpu,cpuacct");
  EXPECT_EQ(mounts.count("pids"), 0U) << "not mounted from its root";
  EXPECT_EQ(mounts.at(""), "/sys/fs/cgroup/unified");
}

// Under version 1 a run gets one group in each controller's directory, and the name carries both
// numbers, 42 and 7. Under version 2 there is a single parent whose name already holds 42, so only
// the 7 goes into the run's own group.
TEST(Cgroups, EachRunGetsGroupsNamedForThisProcess) {
  EXPECT_EQ(dbgrade::run_group_dirs(1, {"/m", "/p", "/c"}, 42, 7),
            (std::vector<std::string>{"/m/dbtable-grade-42-7", "/p/dbtable-grade-42-7",
                                      "/c/dbtable-grade-42-7"}));
  EXPECT_EQ(dbgrade::run_group_dirs(2, {"/g/dbtable-grade-42"}, 42, 7),
            (std::vector<std::string>{"/g/dbtable-grade-42/run-7"}));
}

// The comparison goes by whole path components: "/homework/bin" is not below "/home", nor
// "/rootfs/bin" below "/root". "/home" and "/root" count whatever home is passed, and the passed
// home itself counts as well as what lies below it.
TEST(CompilerBox, NoHomeDirectoryIsShown) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/home", true},         {"/home/ann/bin", true},  {"/root/.local/bin", true},
      {"/srv/me/tools", true}, {"/homework/bin", false}, {"/opt/gcc-13/bin", false},
      {"/usr/lib/gcc", false}, {"/rootfs/bin", false},   {"/srv/me", true},
  };
  for (const auto& [dir, home] : cases) {
    EXPECT_EQ(dbgrade::under_home(dir, "/srv/me"), home) << dir;
  }
  // Taken as a plain prefix, a home of "/" or "" would cover every directory and hide all
  // compilers, so neither may match "/opt".
  EXPECT_FALSE(dbgrade::under_home("/opt", "/"));
  EXPECT_FALSE(dbgrade::under_home("/opt", ""));
}

// A runner as dbtable-grade makes one here: its sandbox when the machine
// allows one, control groups and box uids where they can be had.
const dbgrade::Runner& runner() {
  // Built on first use and then shared by the tests. Initialisation of a local static is
  // thread-safe, and the returned reference stays valid for the threads that run boxes at once.
  // The reasons collected in `why` are not reported.
  static const dbgrade::Runner kRunner = [] {
    std::string why;
    dbgrade::Cgroups cgroups = dbgrade::Cgroups::detect(why);
    auto uids = dbgrade::box_uids();
    // The probe has to come before the return below, which moves `cgroups` and `uids` into the
    // runner and leaves nothing usable in them here.
    dbgrade::Sandbox sandbox = dbgrade::probe_sandbox(DBTABLE_GRADE_RUN, cgroups, uids, why);
    return dbgrade::Runner(sandbox, DBTABLE_GRADE_RUN, std::move(cgroups), std::move(uids));
  }();
  return kRunner;
}

// The common request for a shell script, with limits loose enough that a test meets one only when
// it lowers it or outlasts it. tmp_bytes is 1 << 20, one MiB.
dbgrade::Request shell(const std::string& script) {
  dbgrade::Request request;
  request.command = {"/bin/sh", "-c", script};
  request.scratch.push_back('/');  // a one-letter literal assigned trips a false -Wrestrict at -O3
  request.limits.timeout_seconds = 20;
  request.limits.cpu_seconds = 20;
  request.limits.tmp_bytes = 1U << 20U;
  request.limits.output_bytes = 4096;
  request.limits.error_bytes = 4096;
  return request;
}

// Reads until the end of the stream, which a pipe reaches only when every write end is closed;
// while one stays open this blocks. A read error ends the loop too and returns what came so far.
std::string read_all(int fd) {
  std::string text;
  std::array<char, 256> buf{};
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) text.append(buf.data(), n);
  return text;
}

TEST(Runner, GivesTheBoxTheCallersDescriptors) {
  struct Case {
    const char* label;
    int inside;
    const char* script;
  };
  // The three numbers take different paths: 1 and 2 replace channels the runner would otherwise
  // capture, while 7 is an extra descriptor beside them.
  const std::vector<Case> cases = {
      {"as standard output, not captured", 1, "echo to-the-caller"},
      {"as standard error", 2, "echo to-the-caller >&2"},
      {"above the channels", 7, "echo to-the-caller >&7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dbgrade::Pipe pipe = dbgrade::make_pipe();
    dbgrade::Request request = shell(c.script);
    request.pass(c.inside, std::move(pipe.write));  // run() closes it
    const Outcome outcome = runner().run(std::move(request));
    EXPECT_EQ(outcome.end, Outcome::End::kExited) << outcome.error << outcome.err;
    EXPECT_EQ(outcome.code, 0);
    // Reading after the run works because the short line fits in the pipe's buffer. The loop
    // inside ends because this process gave its write end away above.
    EXPECT_EQ(read_all(pipe.read.get()), "to-the-caller\n");
    if (c.inside == 1) {
      EXPECT_EQ(outcome.out, "");
    }
    if (c.inside == 2) {
      EXPECT_EQ(outcome.err, "");
    }
  }
}

// The script would sleep for 30 seconds and the request's own timeout is 20, so an end within 10
// seconds can only come from the flag set after 200 milliseconds. The request holds just a pointer
// to `cancel`, which must therefore outlive the run.
TEST(Runner, ACancelledRunIsStoppedAsAtATimeout) {
  std::atomic<bool> cancel{false};
  dbgrade::Request request = shell("sleep 30");
  request.cancel = &cancel;
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = runner().run(std::move(request));
  canceller.join();
  EXPECT_EQ(outcome.end, Outcome::End::kCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Two failures on the grader's side, a supervisor program that does not exist and a descriptor
// number the runner keeps for itself, must both come back as kError in the outcome rather than be
// thrown.
TEST(Runner, TheGradersOwnFailureIsAnErrorNotAnException) {
  const dbgrade::Runner broken(runner().sandbox(), "/nonexistent/dbtable-grade-run",
                               runner().cgroups());
  const Outcome outcome = broken.run(shell("true"));
  EXPECT_EQ(outcome.end, Outcome::End::kError);
  EXPECT_FALSE(outcome.error.empty());

  dbgrade::Request bad = shell("true");
  bad.pass(3, dbgrade::Fd(dup(0)));  // the status channel is the runner's
  EXPECT_EQ(runner().run(std::move(bad)).end, Outcome::End::kError);
}

// Ownership of the write end passes from the pipe to `request` and then to `moved`, whose
// destructor closes it at the end of the inner scope. If a write end stayed open, the read below
// would block instead of failing.
TEST(Runner, ARequestNeverRunClosesTheDescriptorsItPasses) {
  dbgrade::Pipe pipe = dbgrade::make_pipe();
  {
    dbgrade::Request request = shell("true");
    request.pass(5, std::move(pipe.write));
    dbgrade::Request moved = std::move(request);
  }
  // No writer is left: the reader is at the end at once.
  EXPECT_EQ(read_all(pipe.read.get()), "");
}

TEST(Runner, BoxesSideBySideHaveUidsOfTheirOwn) {
  constexpr int kBoxes = 4;
  std::array<Outcome, kBoxes> outcomes{};
  std::vector<std::thread> threads;
  threads.reserve(kBoxes);
  // Each thread writes only its own element of `outcomes`, so no lock is needed. `i` is captured
  // by value because the loop changes it. The sleep of one second keeps the boxes alive together,
  // so a uid cannot simply be reused one after the other.
  for (int i = 0; i < kBoxes; ++i) {
    threads.emplace_back([&outcomes, i] { outcomes[i] = runner().run(shell("id -u; sleep 1")); });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> uids;
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.end, Outcome::End::kExited) << o.error << o.err;
    uids.insert(o.out);
  }
  // Skipping only here means that running the boxes side by side is still checked without root;
  // just the uids need it. The outputs keep their newline, hence "0\n" for root.
  if (!runner().drops_root()) GTEST_SKIP() << "not root: boxes keep this uid";
  EXPECT_EQ(uids.size(), static_cast<size_t>(kBoxes));
  EXPECT_EQ(uids.count("0\n"), 0U);
}

// Three busy loops share a limit of one CPU second. With a core each they use it up in about a
// third of a second, when no single process has reached a second. A limit counted per process
// would let the box burn about three times as much.
TEST(Runner, CpuTimeIsCountedOverTheWholeBox) {
  if (!runner().cgroups().available()) GTEST_SKIP() << "no control groups here";
  dbgrade::Request request = shell("for i in 1 2 3; do (while :; do :; done) & done; wait");
  request.limits.cpu_seconds = 1;
  const Outcome outcome = runner().run(std::move(request));
  EXPECT_EQ(outcome.end, Outcome::End::kCpuLimit) << outcome.error;
}

// What each try of the network probe must meet in a box, with or without
// a sandbox (which loads the same filter inside its namespaces): the
// filter's errno, the death of a process that tries another ABI, and
// AF_UNIX left alone.
// Whether a uid of no group of this file's may pass through every folder
// down to `file`: as root, boxes run under such uids.
bool others_reach(const fs::path& file) {
  // Starts at the folder that holds `file`; the permissions of the file itself are not looked at.
  for (fs::path dir = fs::absolute(file).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    std::error_code ec;
    const fs::perms perms = fs::status(dir, ec).permissions();
    // Passing through a folder needs its execute bit for others. A folder whose status cannot be
    // read counts as closed.
    if (ec || (perms & fs::perms::others_exec) == fs::perms::none) return false;
    // The parent of "/" is "/" again, so without this break the loop would not end.
    if (dir == dir.root_path()) break;
  }
  return true;
}

// What the probe's "unix" try prints in a box of `box`: a sandbox, or a
// network namespace of the box's own, leave it a Unix socket; without
// either it has none.
std::string unix_socket_in(const dbgrade::Runner& box) {
  // The condition groups as (active || mode == kOwnNetworkNamespace), so either one alone gives
  // "ok".
  return box.sandbox().active() || dbgrade::unix_sockets_without_sandbox() ==
                                       dbgrade::UnixSockets::kOwnNetworkNamespace
             ? "ok"
             : "EAFNOSUPPORT";
}

// Runs the probe once in `box` and checks its whole output, one line for each attempt with the
// name, a space and the result. The ASSERT lines return from this helper only, not from the test
// that called it.
void expect_no_network(const dbgrade::Runner& box) {
  struct Case {
    const char* attempt;
    std::vector<std::string> allowed;  // what the probe may print after the name
  };
  const std::vector<Case> cases = {
      {"inet", {"EAFNOSUPPORT"}},
      {"inet6", {"EAFNOSUPPORT"}},
      {"netlink", {"EAFNOSUPPORT"}},
      {"inet-pair", {"EAFNOSUPPORT"}},
      {"unix", {unix_socket_in(box)}},
      {"unix-pair", {"ok"}},
      {"io_uring", {"EPERM"}},
      // Killed by the filter; ENOSYS where this kernel has no such ABI.
      {"x32", {"signal 31", "ENOSYS"}},
      {"i386", {"signal 31", "ENOSYS"}},
  };
  dbgrade::Request request;
  request.command = {GRADE_NET_PROBE};
  request.scratch.push_back('/');
  request.limits.timeout_seconds = 60;
  request.limits.cpu_seconds = 60;
  request.limits.output_bytes = 4096;
  request.limits.error_bytes = 4096;
  // The sandbox shows the probe where it is.
  const std::string dir = fs::path(GRADE_NET_PROBE).parent_path().string();
  request.mounts = {{dir, dir, false}};
  const Outcome outcome = box.run(std::move(request));
  ASSERT_EQ(outcome.end, Outcome::End::kExited) << outcome.error << outcome.err;
  ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    const std::string name = std::string(c.attempt) + " ";
    // The added newline lets the first line match like the others and ties the name to the start
    // of a line. It also shifts the text by one, so `at` is the index of the name in the unshifted
    // output. For "inet EAFNOSUPPORT\n" at the start, `at` is 0, the name with its space is 5
    // long, and the result is read from index 5.
    const size_t at = ("\n" + outcome.out).find("\n" + name);
    ASSERT_NE(at, std::string::npos) << outcome.out;
    const size_t from = at + name.size();
    const std::string got = outcome.out.substr(from, outcome.out.find('\n', from) - from);
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), got), c.allowed.end()) << got;
  }
}

TEST(Runner, ABoxWithoutASandboxHasNoNetworkNorAWayRoundItsFilter) {
  // When boxes run under other uids, a probe below a private folder could not be started at all,
  // which would say nothing about the filter.
  if (runner().drops_root() && !others_reach(GRADE_NET_PROBE)) {
    GTEST_SKIP() << "the boxes' uids cannot reach " << GRADE_NET_PROBE;
  }
  expect_no_network(runner().without_sandbox());
}

// The probe at one end of a meeting over an abstract Unix socket, in a
// box of `box`.
dbgrade::Request meeting_end(const char* end, const std::string& name) {
  // Both ends are built here with the same `name`, so they differ only in the word that tells the
  // probe whether to listen or to connect.
  dbgrade::Request request;
  request.command = {GRADE_NET_PROBE, end, name};
  request.scratch.push_back('/');
  request.limits.timeout_seconds = 30;
  request.limits.cpu_seconds = 30;
  request.limits.output_bytes = 4096;
  request.limits.error_bytes = 4096;
  const std::string dir = fs::path(GRADE_NET_PROBE).parent_path().string();
  request.mounts = {{dir, dir, false}};
  return request;
}

// First shows that the two ends do connect outside a box, then that they do not from two boxes.
// Without the first half, a probe that could never connect would pass the second.
TEST(Runner, TwoBoxesWithoutASandboxCannotMeetOverAnAbstractSocket) {
  if (runner().drops_root() && !others_reach(GRADE_NET_PROBE)) {
    GTEST_SKIP() << "the boxes' uids cannot reach " << GRADE_NET_PROBE;
  }
  const std::string name = "dbtable-grade-test-" + std::to_string(getpid());
  // Outside any box the two ends meet: the probe can tell.
  const std::string probe = GRADE_NET_PROBE;
  // The two programs run at once through popen, and each fgets waits for a line from its end. The
  // pclose calls then wait for both to exit, so the abstract name is free again before the boxes
  // use it.
  FILE* listener = popen((probe + " listen " + name).c_str(), "r");
  ASSERT_NE(listener, nullptr);
  FILE* connector = popen((probe + " connect " + name).c_str(), "r");
  ASSERT_NE(connector, nullptr);
  std::array<char, 64> line{};
  EXPECT_NE(fgets(line.data(), line.size(), connector), nullptr);
  EXPECT_STREQ(line.data(), "connected\n");
  EXPECT_NE(fgets(line.data(), line.size(), listener), nullptr);
  EXPECT_STREQ(line.data(), "connected\n");
  pclose(connector);
  pclose(listener);

  const dbgrade::Runner boxes = runner().without_sandbox();
  Outcome listened;
  // The listening box runs on a thread of its own so that both boxes are alive together; one after
  // the other, they would fail to meet for that reason alone. `listened` is read only after the
  // join.
  std::thread listening([&] { listened = boxes.run(meeting_end("listen", name)); });
  const Outcome connected = boxes.run(meeting_end("connect", name));
  listening.join();
  ASSERT_EQ(listened.end, Outcome::End::kExited) << listened.error << listened.err;
  ASSERT_EQ(connected.end, Outcome::End::kExited) << connected.error << connected.err;
  EXPECT_NE(connected.out, "connected\n");
  EXPECT_NE(listened.out, "connected\n");
  // Where boxes may have Unix sockets, each has its own network namespace and with it its own
  // abstract names: the listener sees nobody and the connector is refused. Elsewhere the socket
  // itself cannot be made, so the connector fails earlier, with EAFNOSUPPORT.
  if (unix_socket_in(boxes) == "ok") {
    EXPECT_EQ(listened.out, "nobody\n");
    EXPECT_EQ(connected.out, "ECONNREFUSED\n");
  } else {
    EXPECT_EQ(connected.out, "EAFNOSUPPORT\n");
  }
}

TEST(Runner, ASandboxedBoxHasTheSameFilterInside) {
  if (!runner().sandbox().active()) GTEST_SKIP() << "no sandbox here";
  if (runner().drops_root() && !others_reach(GRADE_NET_PROBE)) {
    GTEST_SKIP() << "the boxes' uids cannot reach " << GRADE_NET_PROBE;
  }
  expect_no_network(runner());
}

// The script prints five values: the two paths, then mode and owner on one line, then the box's
// uid. It also leaves a file behind, so the directory must be removed with its contents.
TEST(Runner, ABoxWithoutASandboxHasATemporaryDirectoryOfItsOwn) {
  const Outcome outcome = runner().without_sandbox().run(
      shell("echo \"$TMPDIR\"; echo \"$HOME\"; stat -c '%a %u' \"$TMPDIR\"; id -u; "
            "echo kept > \"$TMPDIR/file\""));
  ASSERT_EQ(outcome.end, Outcome::End::kExited) << outcome.error << outcome.err;
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  std::istringstream lines(outcome.out);
  std::string tmp;
  std::string home;
  std::string mode;
  std::string owner;
  std::string uid;
  // The paths are read as whole lines since they may contain spaces; the rest are single words,
  // which >> reads across the line break.
  std::getline(lines, tmp);
  std::getline(lines, home);
  lines >> mode >> owner >> uid;
  EXPECT_EQ(home, tmp);
  EXPECT_NE(tmp, "/tmp");
  EXPECT_EQ(mode, "700");
  EXPECT_EQ(owner, uid) << "owned by the box's uid";
  if (runner().drops_root()) {
    EXPECT_NE(uid, "0");
  }
  EXPECT_FALSE(fs::exists(tmp)) << "removed after the run";
  // Another box gets another one.
  const Outcome other = runner().without_sandbox().run(shell("echo \"$TMPDIR\""));
  // `other.out` is raw output with its newline, which getline took off `tmp`, so it is added back
  // for the comparison. Without it the two would differ in any case.
  EXPECT_NE(other.out, tmp + "\n");
}

TEST(MemoryBudget, BuildsAtOnceNeverHoldMoreThanTheBudget) {
  // 1000 MiB shared by threads asking for 300 at a time, and one asking for
  // more than the whole budget, which must then hold it alone.
  dbgrade::MemoryBudget budget(1000);
  std::atomic<bool> over{false};
  std::atomic<bool> not_alone{false};
  std::vector<std::thread> threads;
  threads.reserve(9);
  // Three holds of 300 make 900 and fit; a fourth would make 1200, so at least five of the eight
  // threads have to wait at a time.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const dbgrade::MemoryBudget::Hold hold(budget, 300);
        if (budget.held_mib() > 1000) over = true;
        std::this_thread::yield();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 5; ++i) {
      const dbgrade::MemoryBudget::Hold hold(budget, 1500);
      // The large hold must be the only one: a single small hold beside it would make 1800.
      if (budget.held_mib() != 1500) not_alone = true;
      std::this_thread::yield();
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(over);
  EXPECT_FALSE(not_alone);
  EXPECT_EQ(budget.held_mib(), 0U);
  // Small holds alone peak at 900, so exactly 1500 shows both that the large request was granted
  // and that nothing was held beside it.
  EXPECT_EQ(budget.peak_mib(), 1500U) << "the large request ran, alone";
}

// The value is in kB and the result in MiB: 2097152 / 1024 = 2048. Without a MemAvailable line the
// answer is 0; MemFree does not stand in for it.
TEST(MemoryBudget, TheMemoryAvailableIsReadFromMeminfo) {
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"MemTotal:       24000000 kB\nMemFree:  100 kB\nMemAvailable:   2097152 kB\n", 2048},
      {"MemTotal:       24000000 kB\nMemFree:  100 kB\n", 0},
      {"", 0},
  };
  for (const auto& [text, mib] : cases) {
    EXPECT_EQ(dbgrade::parse_mem_available_mib(text), mib) << text;
  }
  EXPECT_GT(dbgrade::grader_available_mib(), 0U);
}

// A group that compiles fills to its limit with page cache, which the kernel
// gives back before anything runs short: builds must not queue behind it.
TEST(MemoryBudget, TheInactivePageCacheOfAGroupIsRoom) {
  constexpr uint64_t kGiB = uint64_t{1} << 30U;
  struct Case {
    const char* label;
    int version;
    std::string top_limit;    // the mount's own group
    std::string inner_limit;  // the grader's group, below it
    uint64_t used;
    uint64_t inactive;
    uint64_t room_mib;
  };
  // Room in a group is its limit less what is used and not inactive cache, and the tightest group
  // from the inner one up to the top decides. In the first case 4 GiB - (4 - 3) GiB = 3 GiB, or
  // 3072 MiB. In the third the inner group decides: 2 - (2 - 1) = 1 GiB. Version 1 has no word for
  // "no limit" and shows a huge number instead, which never is the tightest. With no limit
  // anywhere the result is UINT64_MAX.
  const std::vector<Case> cases = {
      {"v2, full of cache", 2, std::to_string(4 * kGiB), "max", 4 * kGiB, 3 * kGiB, 3072},
      {"v2, no cache", 2, std::to_string(4 * kGiB), "max", 3 * kGiB, 0, 1024},
      {"v2, inner limit lower", 2, "max", std::to_string(2 * kGiB), 2 * kGiB, kGiB, 1024},
      {"v1, full of cache", 1, std::to_string(4 * kGiB), "9223372036854771712", 4 * kGiB, 3 * kGiB,
       3072},
      {"no limit", 2, "max", "max", 4 * kGiB, 0, UINT64_MAX},
  };
  for (const Case& c : cases) {
    // The same directory is emptied for each case, so the files of one version are gone before the
    // other is tried.
    const fs::path top = fresh_dir("memory-groups");
    const fs::path inner = top / "grader";
    fs::create_directories(inner);
    // The two versions name their files and the cache field differently. The space at the end of
    // the field name separates it from the number written after it.
    const std::string limit = c.version == 1 ? "memory.limit_in_bytes" : "memory.max";
    const std::string usage = c.version == 1 ? "memory.usage_in_bytes" : "memory.current";
    const std::string cache = c.version == 1 ? "total_inactive_file " : "inactive_file ";
    for (const auto& [dir, max] : {std::pair{top, c.top_limit}, std::pair{inner, c.inner_limit}}) {
      std::ofstream(dir / limit) << max << "\n";
      std::ofstream(dir / usage) << c.used << "\n";
      // The lines in front make the reader look the field up by name; "file 2" must not be taken
      // for the inactive cache.
      std::ofstream(dir / "memory.stat") << "anon 1\nfile 2\n" << cache << c.inactive << "\n";
    }
    EXPECT_EQ(dbgrade::room_in_groups_mib(inner.string(), top.string(), c.version), c.room_mib)
        << c.label;
  }
  EXPECT_EQ(dbgrade::parse_memory_stat("cache 5\ninactive_file 7\n", "inactive_file"), 7U);
  EXPECT_EQ(dbgrade::parse_memory_stat("cache 5\n", "inactive_file"), 0U);
}

// When no program can be started, grading must still give every submission its callback and a
// result for each scenario. The sources hold just a newline, as nothing gets as far as compiling
// them, and both submissions share one folder.
TEST(GradeClass, AGraderThatCannotRunAnythingStillFinishesTheClass) {
  const fs::path dir = fresh_dir("broken-runner");
  fs::create_directories(dir / "sub");
  for (const char* file : {"database.h", "exceptions.h", "database.cpp"}) {
    std::ofstream(dir / "sub" / file) << "\n";
  }
  const dbgrade::Runner broken(dbgrade::Sandbox(), "/nonexistent/dbtable-grade-run");
  dbgrade::GradingSettings settings;
  settings.build.compiler = {"/usr/bin/c++"};
  settings.work_dir = (dir / "work").string();
  const std::vector<dbgrade::Scenario> scenarios = {{1, "one", 40}, {2, "two", 60}};
  int finished = 0;
  const dbgrade::ClassResults results = dbgrade::grade_class(
      broken, settings, scenarios, {{"a", (dir / "sub").string()}, {"b", (dir / "sub").string()}},
      [&finished](const dbgrade::SubmissionResult&) { ++finished; });
  EXPECT_EQ(finished, 2);
  for (const dbgrade::SubmissionResult& s : results.submissions) {
    // An ASSERT, since both scenarios must have an entry before the loop below means anything:
    // over an empty list it would pass without checking a verdict.
    ASSERT_EQ(s.runs.size(), 2U);
    for (const dbgrade::RunResult& r : s.runs) {
      EXPECT_EQ(r.verdict, dbgrade::Verdict::kError);
      EXPECT_NE(r.error.find("cannot start"), std::string::npos) << r.error;
    }
    // The scenarios are worth 40 and 60, and a run that ended in an error earns neither.
    EXPECT_EQ(s.total, 0);
  }
  fs::remove_all(dir);
}

}  // namespace
