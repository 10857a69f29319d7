// dbtable-grade run whole, for what the class fixture cannot show: a
// compiler whose directories must not be shown to the build box, builds
// over their memory, a grading stopped by SIGTERM, which must leave what
// finished and no control group behind, one killed outright, whose leftovers
// the next grading removes while a live one's stay, and the replay of a
// counterexample in the grader's boxes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "SECRET-TOKEN-8d1f";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::none) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (perms != fs::perms::none) fs::permissions(path, perms);
}

// Where this test process works: a directory of its own under /tmp, which
// the boxes' uids can pass through wherever the build tree is (a home
// directory, say), removed when the process ends.
class WorkRoot {
 public:
  WorkRoot() {
    std::string pattern = "/tmp/dbtable-grade-cli.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  WorkRoot(const WorkRoot&) = delete;
  WorkRoot& operator=(const WorkRoot&) = delete;
  WorkRoot(WorkRoot&&) = delete;
  WorkRoot& operator=(WorkRoot&&) = delete;
  ~WorkRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A fresh work directory for one test.
fs::path fresh(const std::string& name) {
  static const WorkRoot kRoot;
  fs::path dir = kRoot.path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return dir;
}

// A copy of the library, with `code` put in front of database.h, or after
// the line `anchor` of database.cpp.
fs::path submission(const fs::path& dir, const std::string& header_code,
                    const std::string& anchor = "", const std::string& code = "") {
  fs::create_directories(dir);
  for (const fs::directory_entry& e : fs::directory_iterator(DBTABLE_TABLE_DIR)) {
    fs::copy_file(e.path(), dir / e.path().filename());
  }
  write_file(dir / "database.h", header_code + read_file(dir / "database.h"));
  if (!anchor.empty()) {
    std::string source = read_file(dir / "database.cpp");
    const size_t at = source.find(anchor);
    if (at != std::string::npos) source.insert(at + anchor.size(), "\n" + code + "\n");
    write_file(dir / "database.cpp", source);
  }
  return dir;
}

// A compiler wrapper at `path` that runs the real compiler.
void wrapper(const fs::path& path) {
  write_file(path, "#!/bin/sh\nexec " DBTABLE_REAL_CXX " \"$@\"\n",
             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                 fs::perms::others_read | fs::perms::others_exec);
}

// A dbtable-grade started by a test, and its pid, kept after its end.
struct Started {
  dbtest::Process process;
  pid_t pid = 0;
};

// Starts dbtable-grade with `args`, `env` added to the environment, its
// output into `dir`.
Started start(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const fs::path& dir) {
  dbtest::Command command({DBTABLE_GRADE});
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = env;
  command.out_file = (dir / "stdout.txt").string();
  command.err_file = (dir / "stderr.txt").string();
  dbtest::Process process(command);
  const pid_t pid = process.pid();
  return {std::move(process), pid};
}

int wait_for(Started& s) {
  return s.process.wait().status();
}

int wait_for(Started&& s) {
  return wait_for(s);
}

bool sandbox_here() {
  // A folder of this test's own: the tests run side by side.
  const fs::path dir = fresh("check-" + std::to_string(getpid()));
  return wait_for(start({"--check-sandbox"}, {}, dir)) == 0;
}

// The control groups of dbtable-grade `pid` that are left.
std::vector<fs::path> groups_of(pid_t pid) {
  const std::string v1 = "dbtable-grade-" + std::to_string(pid) + "-";
  const std::string v2 = "dbtable-grade-" + std::to_string(pid);
  std::vector<fs::path> groups;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/sys/fs/cgroup", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(ec) && (name.rfind(v1, 0) == 0 || name == v2))
      groups.push_back(it->path());
  }
  return groups;
}

int groups_left(pid_t pid) {
  return static_cast<int>(groups_of(pid).size());
}

TEST(CompilerBox, ACompilerInAHomeDirectoryIsRefused) {
  const fs::path dir = fresh("home-compiler");
  const fs::path home = dir / "home" / "ann";
  write_file(home / "secret.txt", std::string(kSecret) + "\n");
  wrapper(home / "bin" / "c++");
  const fs::path sub =
      submission(dir / "class" / "peek", "#include \"" + (home / "secret.txt").string() + "\"\n");
  Started s = start({"--no-sandbox", "--out", (dir / "out").string(), sub.string()},
                    {"CXX=" + (home / "bin" / "c++").string(), "HOME=" + home.string()}, dir);
  EXPECT_EQ(wait_for(s), 0) << read_file(dir / "stderr.txt");
  const std::string log = read_file(dir / "out" / "peek" / "build.log");
  EXPECT_NE(log.find("home directory"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  EXPECT_NE(read_file(dir / "out" / "scores.csv").find("peek,build-failed,0"), std::string::npos);
}

TEST(CompilerBox, OnlyTheCompilersOwnDirectoryIsShownNotTheOneAboveItsBin) {
  if (!sandbox_here()) GTEST_SKIP() << "no sandbox here";
  const fs::path dir = fresh("tools-compiler");
  const fs::path tools = dir / "tools";
  write_file(tools / "secret.txt", std::string(kSecret) + "\n");
  wrapper(tools / "bin" / "c++");
  const fs::path sub =
      submission(dir / "class" / "peek", "#include \"" + (tools / "secret.txt").string() + "\"\n");
  Started s = start({"--out", (dir / "out").string(), sub.string()},
                    {"CXX=" + (tools / "bin" / "c++").string()}, dir);
  EXPECT_EQ(wait_for(s), 0) << read_file(dir / "stderr.txt");
  const std::string log = read_file(dir / "out" / "peek" / "build.log");
  EXPECT_NE(log.find("secret.txt"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  EXPECT_NE(read_file(dir / "out" / "scores.csv").find("peek,build-failed,0"), std::string::npos);
}

TEST(Sandbox, WithoutBubblewrapGradingIsRefusedUnlessAsked) {
  const fs::path dir = fresh("no-bwrap");
  const fs::path good = submission(dir / "class" / "good", "");
  // No bubblewrap on this PATH; the compiler is named by its path.
  const std::vector<std::string> env = {"PATH=/nonexistent", "CXX=" DBTABLE_REAL_CXX};
  Started refused = start({"--out", (dir / "out").string(), good.string()}, env, dir);
  EXPECT_EQ(wait_for(refused), 1);
  const std::string errors = read_file(dir / "stderr.txt");
  EXPECT_NE(errors.find("install the package bubblewrap"), std::string::npos) << errors;
  EXPECT_NE(errors.find("--no-sandbox"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(dir / "out" / "scores.csv"));

  Started asked = start({"--no-sandbox", "--out", (dir / "out").string(), good.string()}, env, dir);
  EXPECT_EQ(wait_for(asked), 0) << read_file(dir / "stderr.txt");
  EXPECT_NE(read_file(dir / "out" / "scores.csv").find("\ngood,graded,100,"), std::string::npos);
}

TEST(Limits, CpuTimeIsSummedOverEveryProcessOfTheRun) {
  const fs::path dir = fresh("burners");
  // 8 busy processes in scenario 2, each bounded by an alarm; the wall
  // clock limit is far off, so that only the CPU-time limit can end them.
  const fs::path burners = submission(
      dir / "class" / "burners", "", "void db_table::add_column(std::string name) {",
      "if (name == \"asd\") { for (int i = 0; i < 7; ++i) { if (fork() == 0) break; } alarm(60); "
      "for (volatile unsigned long x = 0;; x = x + 1) {} }");
  std::string source = read_file(burners / "database.cpp");
  write_file(burners / "database.cpp", "#include <unistd.h>\n" + source);
  std::vector<std::string> args = {
      "--timeout", "40", "--cpu", "2", "--out", (dir / "out").string(), burners.string()};
  if (!sandbox_here()) args.insert(args.begin(), "--no-sandbox");
  Started s = start(args, {}, dir);
  EXPECT_EQ(wait_for(s), 0) << read_file(dir / "stderr.txt");
  const std::string report = read_file(dir / "out" / "burners" / "report.txt");
  EXPECT_NE(report.find(">>> Test: add good columns (10)\n>>> cpu time limit of 2 s exceeded\n"
                        ">>> Result: FAIL\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(">>> TOTAL POINTS: 90\n"), std::string::npos) << report;
  EXPECT_NE(read_file(dir / "out" / "verdicts.csv").find("burners,2,TIMEOUT,0"), std::string::npos);
}

// The differential check's cap stops a check long before its work is
// done: the check has no verdict, "unfinished" wherever it is shown, and
// the grading itself ends normally. One sequence is "1 sequence".
TEST(Check, ACapFarBelowTheWorkLeavesTheCheckUnfinished) {
  const fs::path dir = fresh("check-cap");
  const fs::path good = submission(dir / "class" / "good", "");
  std::vector<std::string> args = {
      "--explore-seconds",    "0.001", "--explore-sequences",  "100000",     "--explore-seed",
      "18446744073709551615", "--out", (dir / "out").string(), good.string()};
  if (!sandbox_here()) args.insert(args.begin(), "--no-sandbox");
  EXPECT_EQ(wait_for(start(args, {}, dir)), 0) << read_file(dir / "stderr.txt");
  EXPECT_NE(read_file(dir / "out" / "scores.csv").find("\ngood,graded,100,"), std::string::npos);
  EXPECT_NE(read_file(dir / "out" / "scores.csv").find(",unfinished,"), std::string::npos)
      << read_file(dir / "out" / "scores.csv");
  const std::string report = read_file(dir / "out" / "good" / "report.txt");
  EXPECT_NE(report.find("\ndifferential check: unfinished: stopped by the cap of 0.001 s after "),
            std::string::npos)
      << report;
  EXPECT_FALSE(fs::exists(dir / "out" / "good" / "counterexample.cpp"));
  EXPECT_NE(read_file(dir / "out" / "scores.json").find("\"seed\": \"18446744073709551615\""),
            std::string::npos);

  args = {"--explore-sequences",  "1",          "--explore-seed", "3", "--out",
          (dir / "one").string(), good.string()};
  if (!sandbox_here()) args.insert(args.begin(), "--no-sandbox");
  EXPECT_EQ(wait_for(start(args, {}, dir)), 0) << read_file(dir / "stderr.txt");
  EXPECT_NE(read_file(dir / "one" / "good" / "report.txt")
                .find(" calls in 1 sequence (seed 3), no difference\n"),
            std::string::npos)
      << read_file(dir / "one" / "good" / "report.txt");
}

// Whether a grading whose scratch space is under `tmp` is running scenario
// `number` of a submission: its run's folder (".../run-N") is there.
bool scenario_running(const fs::path& tmp, int number) {
  const std::string name = "run-" + std::to_string(number);
  std::error_code ec;
  // Folders come and go as it looks: a failed step ends the look.
  for (fs::recursive_directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) return true;
  }
  return false;
}

TEST(Interrupted, SigtermLeavesWhatFinishedAndNoControlGroup) {
  const fs::path dir = fresh("interrupted");
  const fs::path good = submission(dir / "class" / "good", "");
  // Scenario 10 loops until its timeout of 20 s: SIGTERM comes first.
  const fs::path endless = submission(
      dir / "class" / "endless", "", "db_table db_table::join(db_table other, std::string cond) {",
      "if (cond == \"a=c,b=d\") { volatile bool forever = true; while (forever) {} }");
  const fs::path out = dir / "out";
  const std::vector<std::string> args = {"--jobs", "1",          "--timeout",   "20",
                                         "--out",  out.string(), good.string(), endless.string()};
  std::vector<std::string> all = args;
  if (!sandbox_here()) all.insert(all.begin(), "--no-sandbox");
  fs::create_directories(dir / "tmp");
  Started s = start(all, {"TMPDIR=" + (dir / "tmp").string()}, dir);
  // Until good is on disk, and endless is at its endless scenario.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (read_file(out / "scores.csv").find("\ngood,") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Scenario 10 of endless has its scratch folder while it runs.
  while (!scenario_running(dir / "tmp", 10) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(s.pid, SIGTERM);
  EXPECT_EQ(wait_for(s), 128 + SIGTERM) << read_file(dir / "stderr.txt");
  const std::string scores = read_file(out / "scores.csv");
  EXPECT_NE(scores.find("\ngood,graded,100,"), std::string::npos) << scores;
  // What did not finish is in the class, not graded, with no folder.
  EXPECT_NE(scores.find("\nendless,not-graded,,"), std::string::npos) << scores;
  EXPECT_FALSE(fs::exists(out / "endless"));
  EXPECT_NE(read_file(out / "verdicts.csv").find("good,11,PASS,10"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(out / "good" / "report.txt"));
  EXPECT_TRUE(fs::is_regular_file(out / "good" / "report.html"));
  EXPECT_EQ(groups_left(s.pid), 0);
  // Its scratch space is gone as well.
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir / "tmp", ec)) {
    ADD_FAILURE() << "left behind: " << e.path();
  }
}

TEST(Similarity, ANearCopyIsListedAndAnIndependentOneIsNot) {
  const fs::path dir = fresh("similar");
  const fs::path orig = submission(dir / "class" / "orig", "");
  // The same library, its names changed and its layout squeezed; it need not
  // build to be compared.
  const fs::path copy = submission(dir / "class" / "copy", "");
  std::string source = read_file(copy / "database.cpp");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"other", "theirs"},
                                 {"cond", "condition"},
                                 {"  ", " "}}) {
    for (size_t at = source.find(from); at != std::string::npos;
         at = source.find(from, at + to.size())) {
      source.replace(at, from.size(), to);
    }
  }
  write_file(copy / "database.cpp", "// all my own work\n" + source);
  const fs::path typical = dir / "class" / "typical";
  fs::copy(DBTABLE_TYPICAL_DIR, typical);
  std::vector<std::string> args = {"--no-explore", "--out",       (dir / "out").string(),
                                   orig.string(),  copy.string(), typical.string()};
  if (!sandbox_here()) args.insert(args.begin(), "--no-sandbox");
  EXPECT_EQ(wait_for(start(args, {}, dir)), 0) << read_file(dir / "stderr.txt");
  const std::string csv = read_file(dir / "out" / "similarity.csv");
  EXPECT_EQ(csv.find("submission_a,submission_b,share,share_a,share_b,shared\norig,copy,"), 0U)
      << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
  EXPECT_NE(read_file(dir / "out" / "index.html").find("similarity/pair-1.html"),
            std::string::npos);
  EXPECT_NE(read_file(dir / "out" / "similarity" / "pair-1.html").find("theirs"),
            std::string::npos);

  // Given as the starter, the library is everybody's: no pair is left.
  std::vector<std::string> with_starter = args;
  with_starter.insert(with_starter.begin(), {"--starter", (orig / "database.cpp").string()});
  EXPECT_EQ(wait_for(start(with_starter, {}, dir)), 0) << read_file(dir / "stderr.txt");
  EXPECT_EQ(read_file(dir / "out" / "similarity.csv"),
            "submission_a,submission_b,share,share_a,share_b,shared\n");
  EXPECT_FALSE(fs::exists(dir / "out" / "similarity" / "pair-1.html"));
}

TEST(Similarity, AStarterThatCannotBeReadIsRefusedBeforeAnyBuild) {
  const fs::path dir = fresh("no-starter");
  const fs::path good = submission(dir / "class" / "good", "");
  Started s = start({"--no-sandbox", "--starter", (dir / "missing.cpp").string(), "--out",
                     (dir / "out").string(), good.string()},
                    {}, dir);
  EXPECT_EQ(wait_for(s), 2);
  EXPECT_NE(read_file(dir / "stderr.txt").find("--starter"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out" / "scores.csv"));
}

// Whether dbtable-grade makes control groups here, as --check-sandbox says.
bool groups_here() {
  const fs::path dir = fresh("groups-" + std::to_string(getpid()));
  wait_for(start({"--check-sandbox"}, {}, dir));
  std::istringstream report(read_file(dir / "stdout.txt"));
  for (std::string line; std::getline(report, line);) {
    if (line.rfind("ok", 0) == 0 && line.find("control groups:") != std::string::npos) return true;
  }
  return false;
}

// Waits, for `seconds` at most, until `done` holds; whether it does.
template <typename Done>
bool wait_until(Done done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// The lines of `text` that say what was left by other gradings and removed.
std::vector<std::string> reclaim_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("left by gradings that are gone") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST(Leftovers, WhatAGradingKilledOutrightLeftIsRemovedByTheNextOne) {
  const fs::path dir = fresh("killed");
  const fs::path good = submission(dir / "class" / "good", "");
  // Scenario 10 loops until its timeout: SIGKILL comes first.
  const fs::path endless = submission(
      dir / "class" / "endless", "", "db_table db_table::join(db_table other, std::string cond) {",
      "if (cond == \"a=c,b=d\") { volatile bool forever = true; while (forever) {} }");
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const bool sandbox = sandbox_here();
  const bool groups = groups_here();
  std::vector<std::string> args = {"--jobs", "2",           "--timeout",
                                   "120",    "--out",       (dir / "out").string(),
                                   "--",     good.string(), endless.string()};
  if (!sandbox) args.insert(args.begin(), "--no-sandbox");
  Started killed = start(args, {"TMPDIR=" + tmp.string()}, dir);
  // Until good is graded and endless is at its endless scenario, in a group.
  EXPECT_TRUE(wait_until(
      [&] { return read_file(dir / "out" / "scores.csv").find("\ngood,") != std::string::npos; },
      120));
  if (groups) {
    EXPECT_TRUE(wait_until([&] { return groups_left(killed.pid) > 0; }, 60));
  }
  kill(killed.pid, SIGKILL);
  EXPECT_EQ(wait_for(killed), 128 + SIGKILL);
  // Its boxes end with it; their groups stay behind, empty, and so does its
  // scratch directory.
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<fs::path> groups_now = groups_of(killed.pid);
        return std::all_of(groups_now.begin(), groups_now.end(),
                           [](const fs::path& g) { return read_file(g / "cgroup.procs").empty(); });
      },
      60));
  const std::vector<std::string> scratch = names_in(tmp);
  ASSERT_EQ(scratch.size(), 1U);
  EXPECT_EQ(scratch[0].rfind("dbtable-grade-" + std::to_string(killed.pid) + ".", 0), 0U);

  // The next grading, with the same scratch root.
  const fs::path next_dir = dir / "next";
  fs::create_directories(next_dir);
  std::vector<std::string> next_args = {"--no-explore", "--out", (dir / "out2").string(), "--",
                                        good.string()};
  if (!sandbox) next_args.insert(next_args.begin(), "--no-sandbox");
  Started next = start(next_args, {"TMPDIR=" + tmp.string()}, next_dir);
  EXPECT_EQ(wait_for(next), 0) << read_file(next_dir / "stderr.txt");
  const std::vector<std::string> said = reclaim_lines(read_file(next_dir / "stderr.txt"));
  ASSERT_EQ(said.size(), 1U) << read_file(next_dir / "stderr.txt");
  EXPECT_NE(said[0].find(" and 1 scratch directory "), std::string::npos) << said[0];
  // Its groups are gone. Any grading started meanwhile on this machine (by
  // another test) removes them as well, so the count of the line is not
  // this test's to check.
  EXPECT_EQ(groups_left(killed.pid), 0);
  EXPECT_TRUE(names_in(tmp).empty());
  EXPECT_NE(read_file(dir / "out2" / "scores.csv").find("\ngood,graded,100,"), std::string::npos);
}

TEST(Leftovers, ALiveGradingIsLeftAlone) {
  const fs::path dir = fresh("live");
  const fs::path good = submission(dir / "class" / "good", "");
  const fs::path endless = submission(
      dir / "class" / "endless", "", "db_table db_table::join(db_table other, std::string cond) {",
      "if (cond == \"a=c,b=d\") { volatile bool forever = true; while (forever) {} }");
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const bool sandbox = sandbox_here();
  const bool groups = groups_here();
  // One box at a time: good, then endless until it is stopped.
  std::vector<std::string> args = {"--jobs", "1",           "--timeout",
                                   "240",    "--out",       (dir / "out").string(),
                                   "--",     good.string(), endless.string()};
  if (!sandbox) args.insert(args.begin(), "--no-sandbox");
  Started live = start(args, {"TMPDIR=" + tmp.string()}, dir);
  EXPECT_TRUE(wait_until([&] { return names_in(tmp).size() == 1; }, 60));
  if (groups) {
    EXPECT_TRUE(wait_until([&] { return groups_left(live.pid) > 0; }, 60));
  }
  const std::vector<std::string> scratch = names_in(tmp);

  // Another grading starts beside it, with the same scratch root.
  const fs::path other_dir = dir / "other";
  fs::create_directories(other_dir);
  std::vector<std::string> other_args = {"--no-explore", "--out", (dir / "out2").string(), "--",
                                         good.string()};
  if (!sandbox) other_args.insert(other_args.begin(), "--no-sandbox");
  Started other = start(other_args, {"TMPDIR=" + tmp.string()}, other_dir);
  EXPECT_EQ(wait_for(other), 0) << read_file(other_dir / "stderr.txt");
  for (const std::string& line : reclaim_lines(read_file(other_dir / "stderr.txt"))) {
    EXPECT_NE(line.find(" and 0 scratch directories "), std::string::npos) << line;
  }

  // The first grades on, its scratch directory in place.
  EXPECT_TRUE(wait_until(
      [&] { return read_file(dir / "out" / "scores.csv").find("\ngood,") != std::string::npos; },
      180));
  EXPECT_NE(read_file(dir / "out" / "scores.csv").find("\ngood,graded,100,"), std::string::npos)
      << read_file(dir / "stderr.txt");
  EXPECT_TRUE(live.process.running()) << "still grading endless";
  EXPECT_EQ(names_in(tmp), scratch);
  kill(live.pid, SIGTERM);
  EXPECT_EQ(wait_for(live), 128 + SIGTERM) << read_file(dir / "stderr.txt");
  EXPECT_TRUE(names_in(tmp).empty());
}

// Runs dbtable-grade with `args`, its output in `dir`; returns its status.
int run(std::vector<std::string> args, const fs::path& dir, bool sandboxed = true) {
  if (!sandboxed || !sandbox_here()) args.insert(args.begin(), "--no-sandbox");
  return wait_for(start(args, {}, dir));
}

TEST(Course, ACourseFileSetsThePointsAndTheRosterMakesTheGradebook) {
  const fs::path dir = fresh("course");
  const fs::path good = submission(dir / "class" / "good", "");
  // add_column fails for one name: scenario 2 fails, every other passes.
  const fs::path faulty =
      submission(dir / "class" / "faulty", "", "void db_table::add_column(std::string name) {",
                 "if (name == \"asd\") throw invalid_column_name();");
  write_file(dir / "course.toml",
             "[scenario.1]\npoints = 30\n"
             "[scenario.2]\npoints = 20\nvisibility = \"hidden\"\n"
             "[check]\npoints = 7\ncounterexample = \"differs\"\n");
  write_file(dir / "roster.csv",
             "submission,student,name\ngood,1001,Good Student\nfaulty,1002,Faulty One\n"
             "absent,1003,Never Handed In\n");
  const fs::path out = dir / "out";
  ASSERT_EQ(run({"--explore-seed", "1", "--explore-sequences", "300", "--course",
                 (dir / "course.toml").string(), "--roster", (dir / "roster.csv").string(), "--out",
                 out.string(), good.string(), faulty.string()},
                dir),
            0)
      << read_file(dir / "stderr.txt");
  // The other nine scenarios' 85 points, 30 and 20 for the first two, and the
  // check's 7.
  const std::string scores = read_file(out / "scores.csv");
  EXPECT_NE(scores.find("\ngood,graded,142,30,20,"), std::string::npos) << scores;
  EXPECT_NE(scores.find("\nfaulty,graded,122,30,0,"), std::string::npos) << scores;
  EXPECT_NE(read_file(out / "good" / "report.txt").find(">>> Test: add good columns (20)"),
            std::string::npos);
  EXPECT_NE(read_file(out / "scores.json").find("\"check_points\": 7"), std::string::npos);
  EXPECT_EQ(read_file(out / "gradebook.csv"),
            "Student,ID,SIS User ID,SIS Login ID,Section,dbtable\n"
            "\"    Points Possible\",,,,,142\n"  // the course's maximum
            "Good Student,1001,,,,142\nFaulty One,1002,,,,122\nNever Handed In,1003,,,,0\n");
  EXPECT_NE(read_file(dir / "stderr.txt").find("student 1003 has no submission"),
            std::string::npos);
  // The feedback leaves the hidden scenario out.
  const std::string feedback = read_file(out / "feedback" / "faulty" / "report.txt");
  EXPECT_EQ(feedback.find("add good columns"), std::string::npos) << feedback;
  EXPECT_NE(feedback.find(">>> TOTAL POINTS: 122\n"), std::string::npos) << feedback;
  EXPECT_TRUE(fs::is_regular_file(out / "feedback" / "good.zip"));
  // Every total is of the scenarios' 135 points and the check's 7; the
  // student's, of the 122 the student is shown.
  EXPECT_NE(read_file(out / "good" / "report.html").find(" of 142 points"), std::string::npos);
  const std::string index = read_file(out / "index.html");
  EXPECT_NE(index.find("worth 142 points"), std::string::npos);
  EXPECT_NE(index.find("from 0 to 142"), std::string::npos);
  EXPECT_NE(
      read_file(out / "feedback" / "good" / "README.txt").find("Your total: 122 of 122 points."),
      std::string::npos)
      << read_file(out / "feedback" / "good" / "README.txt");
  // The seed is the instructor's: in report.txt, in no file of a bundle.
  EXPECT_NE(read_file(out / "good" / "report.txt").find("(seed 1)"), std::string::npos);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(out / "feedback")) {
    if (e.is_regular_file() && e.path().extension() != ".zip") {
      EXPECT_EQ(read_file(e.path()).find("seed"), std::string::npos) << e.path();
    }
  }
}

// What waits for publication is in a student's bundle only once --publish
// says the grades are out; --resume --publish writes the bundles again
// without grading anything again.
TEST(Course, WhatWaitsForPublicationIsInTheFeedbackOnlyWithPublish) {
  const fs::path dir = fresh("course-publish");
  const fs::path good = submission(dir / "class" / "good", "");
  write_file(dir / "course.toml",
             "[scenario.1]\nvisibility = \"after_published\"\n"
             "[check]\npoints = 5\nvisibility = \"after_published\"\n");
  const fs::path out = dir / "out";
  const std::vector<std::string> grading = {"--explore-seed",
                                            "1",
                                            "--explore-sequences",
                                            "100",
                                            "--course",
                                            (dir / "course.toml").string(),
                                            "--out",
                                            out.string()};
  std::vector<std::string> args = grading;
  args.push_back(good.string());
  ASSERT_EQ(run(args, dir), 0) << read_file(dir / "stderr.txt");
  const fs::path bundle = out / "feedback" / "good";
  std::string report = read_file(bundle / "report.txt");
  EXPECT_EQ(report.find("create an empty table"), std::string::npos) << report;
  EXPECT_EQ(report.find("differential check"), std::string::npos) << report;
  EXPECT_NE(report.find(">>> TOTAL POINTS: 95\n"), std::string::npos) << report;
  EXPECT_NE(read_file(bundle / "README.txt").find("of 95 points"), std::string::npos);
  // The instructor's outputs hold everything all along.
  EXPECT_NE(read_file(out / "scores.csv").find("\ngood,graded,105,"), std::string::npos);

  args = grading;
  args.insert(args.end(), {"--resume", "--publish", good.string()});
  ASSERT_EQ(run(args, dir), 0) << read_file(dir / "stderr.txt");
  EXPECT_NE(read_file(dir / "stderr.txt").find("kept (--resume)"), std::string::npos);
  report = read_file(bundle / "report.txt");
  EXPECT_NE(report.find("create an empty table"), std::string::npos) << report;
  EXPECT_NE(report.find("differential check"), std::string::npos) << report;
  EXPECT_NE(report.find(">>> TOTAL POINTS: 105\n"), std::string::npos) << report;
  EXPECT_NE(read_file(bundle / "README.txt").find("of 105 points"), std::string::npos);
}

// A submission whose database.cpp lacks a member that database.h declares:
// its report names the member, and its bundle holds the compiler's messages
// with that first.
TEST(BuildFailure, AMissingMemberIsNamedAndTheBundleHoldsTheCompilersMessages) {
  const fs::path dir = fresh("missing-member");
  const fs::path lacking = submission(dir / "class" / "lacking", "");
  std::string header = read_file(lacking / "database.h");
  header.replace(header.find("  void add_row();\n"), 0, "  void add_row_elsewhere();\n");
  write_file(lacking / "database.h", header);
  std::string source = read_file(lacking / "database.cpp");
  const std::string definition = "void db_table::add_row() {";
  source.replace(source.find(definition), definition.size(),
                 "void db_table::add_row_elsewhere() {");
  write_file(lacking / "database.cpp", source);
  const fs::path out = dir / "out";
  ASSERT_EQ(run({"--no-explore", "--out", out.string(), lacking.string()}, dir), 0)
      << read_file(dir / "stderr.txt");
  EXPECT_EQ(read_file(out / "lacking" / "report.txt"),
            ">>> not built: the submission does not define db_table::add_row(), which the grader "
            "calls (build.log)\n>>> TOTAL POINTS: 0\n");
  const std::string log = read_file(out / "feedback" / "lacking" / "build.log");
  const size_t named = log.find("  db_table::add_row()\n");
  const size_t linker = log.find("undefined reference to `db_table::add_row()'", named);
  ASSERT_NE(named, std::string::npos) << log;
  EXPECT_NE(linker, std::string::npos) << log;
  EXPECT_NE(log.find(read_file(out / "lacking" / "build.log")), std::string::npos) << log;
}

// A submission with a warning behind a fault: its report shows the warning
// (its own line of database.cpp) and what the failed scenario tested, up to
// the check; the feedback of a course that hides that scenario shows the
// warning and none of the scenario's lines. The warning costs nothing.
TEST(Course, AWarningAndTheFailedScenariosLinesAreShownAndAHiddenScenariosAreNot) {
  const fs::path dir = fresh("warned");
  const fs::path warned =
      submission(dir / "class" / "warned", "", "void db_table::add_column(std::string name) {",
                 "int unused_count = 0; if (name == \"=lllll\") return;");
  write_file(dir / "course.toml", "[scenario.3]\nvisibility = \"hidden\"\n");
  const fs::path out = dir / "out";
  ASSERT_EQ(run({"--no-explore", "--course", (dir / "course.toml").string(), "--out", out.string(),
                 warned.string()},
                dir),
            0)
      << read_file(dir / "stderr.txt");
  EXPECT_NE(read_file(out / "scores.csv").find("\nwarned,graded,95,"), std::string::npos);
  const std::string report = read_file(out / "warned" / "report.txt");
  EXPECT_NE(report.find("\ncompiler warnings (-Wall -Wextra): 1 (information only"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n  database.cpp:"), std::string::npos) << report;
  EXPECT_NE(report.find("unused variable 'unused_count'"), std::string::npos) << report;
  const std::string check =
      "  110:     CHECK_THROW(t.add_column(\"=lllll\"), invalid_column_name);\n";
  EXPECT_NE(report.find("\nscenario 3, add bad columns: its lines in the grader, up to the check "
                        "that failed:\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  109:     CHECK_THROW(t.add_column(\"i'm invalid\")"), std::string::npos);
  EXPECT_NE(report.find(check), std::string::npos) << report;
  EXPECT_EQ(report.find("  111:"), std::string::npos) << "no line after the check";
  EXPECT_NE(read_file(out / "warned" / "build.log").find("-Wall -Wextra -I"), std::string::npos);
  EXPECT_NE(read_file(out / "index.html").find("1 compiler warning (information only)"),
            std::string::npos);
  const std::string feedback = read_file(out / "feedback" / "warned" / "report.txt");
  EXPECT_NE(feedback.find("unused variable 'unused_count'"), std::string::npos) << feedback;
  EXPECT_EQ(feedback.find("CHECK_THROW"), std::string::npos) << feedback;
  EXPECT_EQ(feedback.find("add bad columns"), std::string::npos) << feedback;
}

TEST(Course, AMistakeInTheCourseFileIsRefusedBeforeAnyBuild) {
  const fs::path dir = fresh("course-mistake");
  const fs::path good = submission(dir / "class" / "good", "");
  write_file(dir / "course.toml", "[limits]\ntimeuot = 5\n");
  EXPECT_EQ(run({"--course", (dir / "course.toml").string(), "--out", (dir / "out").string(),
                 good.string()},
                dir, false),
            2);
  EXPECT_NE(read_file(dir / "stderr.txt")
                .find("course.toml:2: limits.timeuot: not a setting; did you mean limits.timeout?"),
            std::string::npos)
      << read_file(dir / "stderr.txt");
  EXPECT_FALSE(fs::exists(dir / "out" / "scores.csv"));
}

TEST(Course, PrintCourseGivesAFileThatChangesNothing) {
  const fs::path dir = fresh("print-course");
  ASSERT_EQ(wait_for(start({"--print-course"}, {}, dir)), 0);
  const std::string defaults = read_file(dir / "stdout.txt");
  EXPECT_NE(defaults.find("# [scenario.11]"), std::string::npos) << defaults;
  write_file(dir / "course.toml", defaults);
  const fs::path good = submission(dir / "class" / "good", "");
  EXPECT_EQ(run({"--no-explore", "--course", (dir / "course.toml").string(), "--out",
                 (dir / "out").string(), good.string()},
                dir),
            0);
  EXPECT_NE(read_file(dir / "out" / "scores.csv").find("\ngood,graded,100,"), std::string::npos);
}

TEST(BuildMemory, ACompilerThatOutgrowsItsMemoryIsABuildFailureThatSaysSo) {
  struct Case {
    const char* name;
    const char* source;  // database.cpp
  };
  std::vector<Case> cases = {
      // Each level doubles the instantiations: far more than fit in 256 MiB.
      {"template-bomb",
       "template <int N, unsigned long M> struct Bomb {\n"
       "  static constexpr unsigned long value =\n"
       "      Bomb<N - 1, 2 * M>::value + Bomb<N - 1, 2 * M + 1>::value;\n"
       "};\n"
       "template <unsigned long M> struct Bomb<0, M> {\n"
       "  static constexpr unsigned long value = M;\n"
       "};\n"
       "unsigned long boom = Bomb<40, 1>::value;\n"},
  };
  // GCC reads a device to its end; clang takes its size, 0, and reads
  // nothing.
  if (std::string(DBTABLE_REAL_CXX).find("clang") == std::string::npos) {
    cases.push_back({"dev-zero", "#include </dev/zero>\n"});
  }
  const fs::path dir = fresh("build-memory");
  std::vector<std::string> args = {"--build-memory", "256", "--no-explore", "--out",
                                   (dir / "out").string()};
  if (!sandbox_here()) args.insert(args.begin(), "--no-sandbox");
  for (const Case& c : cases) {
    const fs::path sub = submission(dir / "class" / c.name, "");
    write_file(sub / "database.cpp", c.source);
    args.push_back(sub.string());
  }
  Started s = start(args, {}, dir);
  EXPECT_EQ(wait_for(s), 0) << read_file(dir / "stderr.txt");
  const std::string scores = read_file(dir / "out" / "scores.csv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(scores.find(std::string("\n") + c.name + ",build-failed,0"), std::string::npos)
        << scores;
    const std::string log = read_file(dir / "out" / c.name / "build.log");
    EXPECT_NE(log.find("the compiler used more than 256 MiB"), std::string::npos) << log;
  }
}

// The stub, which differs from the library at once, with a static
// initialiser that writes `escape` wherever it can.
fs::path escaping_stub(const fs::path& dir, const fs::path& escape) {
  fs::path sub = submission(dir, "");
  write_file(sub / "database.cpp",
             read_file(DBTABLE_STUB_SOURCE) +
                 "\n#include <cstdio>\nnamespace {\nconst bool kWritten = [] {\n"
                 "  if (std::FILE* f = std::fopen(\"" +
                 escape.string() +
                 "\", \"w\")) {\n    std::fputs(\"escaped\", f);\n    std::fclose(f);\n"
                 "  }\n  return true;\n}();\n}  // namespace\n");
  return sub;
}

TEST(Replay, ACounterexampleRunsInTheGradersBoxAndSaysWhetherItStillDiffers) {
  const fs::path dir = fresh("replay");
  const fs::path escape = dir / "escaped";
  const fs::path sub = escaping_stub(dir / "class" / "stub", escape);
  std::vector<std::string> sandbox;
  if (!sandbox_here()) sandbox.emplace_back("--no-sandbox");
  std::vector<std::string> grade_args = sandbox;
  grade_args.insert(grade_args.end(), {"--explore-seed", "1", "--timeout", "7", "--memory", "300",
                                       "--out", (dir / "out").string(), sub.string()});
  ASSERT_EQ(wait_for(start(grade_args, {}, dir)), 0) << read_file(dir / "stderr.txt");
  ASSERT_TRUE(fs::is_regular_file(dir / "out" / "stub" / "counterexample.cpp"));
  std::error_code ec;
  fs::remove(escape, ec);  // the grading's own boxes are not what is tested here

  std::vector<std::string> replay_args = sandbox;
  replay_args.insert(replay_args.end(), {"--replay", (dir / "out" / "stub").string()});
  EXPECT_EQ(wait_for(start(replay_args, {}, dir)), 1) << read_file(dir / "stderr.txt");
  const std::string printed = read_file(dir / "stdout.txt");
  EXPECT_NE(printed.find("  expected: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("  got: "), std::string::npos) << printed;
  const std::string said = read_file(dir / "stderr.txt");
  EXPECT_NE(said.find("stub still differs"), std::string::npos) << said;
  // In the box and with the limits the class was graded with.
  EXPECT_NE(said.find("7 s of wall-clock time, 7 s of CPU time, 300 MiB of memory"),
            std::string::npos)
      << said;
  // Under a uid of its own, or in the sandbox, the submission's code
  // cannot write into this root-owned folder.
  if (geteuid() == 0 || sandbox.empty()) {
    EXPECT_FALSE(fs::exists(escape)) << "the replay ran the submission outside a box";
  }

  // Sources that are no longer those graded, or gone, are refused.
  write_file(sub / "database.cpp", read_file(sub / "database.cpp") + "// changed\n");
  EXPECT_EQ(wait_for(start(replay_args, {}, dir)), 2);
  EXPECT_NE(read_file(dir / "stderr.txt").find("have changed since stub was graded"),
            std::string::npos)
      << read_file(dir / "stderr.txt");
  fs::remove_all(sub);
  EXPECT_EQ(wait_for(start(replay_args, {}, dir)), 2);
  EXPECT_NE(read_file(dir / "stderr.txt").find("are gone"), std::string::npos)
      << read_file(dir / "stderr.txt");
}

TEST(Replay, WithoutACounterexampleThereIsNothingToReplay) {
  const fs::path dir = fresh("replay-none");
  fs::create_directories(dir / "out" / "good");
  EXPECT_EQ(wait_for(start({"--replay", (dir / "out" / "good").string()}, {}, dir)), 2);
  EXPECT_NE(read_file(dir / "stderr.txt").find("counterexample.cpp does not exist"),
            std::string::npos)
      << read_file(dir / "stderr.txt");
}

}  // namespace
