// dbtable-grade over a whole class in one call (see class_cases.h): every
// status, verdict, point and total, the reports, the files of the output
// directory, and what the sandbox keeps in: files written elsewhere, network
// connections and processes left behind.
//
// GRADE_CLASS_DIR is the work directory of grade_class_fixture. Without a
// usable sandbox (dbtable-grade says so on standard error) the checks of
// isolation are skipped, unless DBTABLE_REQUIRE_SANDBOX=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "class_cases.h"

namespace {

namespace fs = std::filesystem;
using grade_test::class_cases;
using grade_test::ClassCase;
using grade_test::kPoints;

const fs::path kWork = GRADE_CLASS_DIR;
const fs::path kOut = kWork / "out";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A submission's report.txt up to the differential check's section: the
// grader's own report.
std::string graders_report(const std::string& name) {
  const std::string report = read_file(kOut / name / "report.txt");
  const size_t check = report.find("\ndifferential check: ");
  return check == std::string::npos ? report : report.substr(0, check);
}

// What `sed 's/^| //'` leaves of `text`: the report without the marks of
// the library's lines.
std::string without_marks(const std::string& text) {
  std::string plain;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) == 0) line.erase(0, 2);
    plain += line;
    if (!in.eof()) plain += '\n';
  }
  return plain;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The cases that were graded: those whose submission directory exists.
std::vector<ClassCase> graded_cases() {
  std::vector<ClassCase> cases;
  for (const ClassCase& c : class_cases()) {
    if (fs::exists(kWork / "class" / c.dir)) cases.push_back(c);
  }
  return cases;
}

std::string verdict_of(const ClassCase& c, int scenario) {
  if (std::string(c.status) != "graded") return "NOT_BUILT";
  for (const auto& [number, verdict] : c.verdicts) {
    if (number == scenario) return verdict;
  }
  return "PASS";
}

int points_of(const ClassCase& c, int scenario) {
  return verdict_of(c, scenario) == "PASS" ? kPoints[static_cast<size_t>(scenario - 1)] : 0;
}

// Whether the verdict of `scenario` is known: always, except for a bounded
// forger's scenarios that it does not list.
bool known(const ClassCase& c, int scenario) {
  return !c.bounded || std::any_of(c.verdicts.begin(), c.verdicts.end(),
                                   [&](const auto& v) { return v.first == scenario; });
}

// Skips the test when the case of directory `dir` was not graded.
#define REQUIRE_CASE(dir)                                                             \
  do {                                                                                \
    if (!fs::exists(kWork / "class" / (dir))) GTEST_SKIP() << (dir) << " not graded"; \
  } while (0)

bool sandboxed() {
  return read_file(kWork / "stderr.txt").find("without a sandbox") == std::string::npos;
}

void require_sandbox() {
  const char* required = std::getenv("DBTABLE_REQUIRE_SANDBOX");
  if (sandboxed()) return;
  if (required != nullptr && std::string(required) == "1") {
    FAIL() << "no sandbox: " << read_file(kWork / "stderr.txt");
  }
  GTEST_SKIP() << "no sandbox here";
}

TEST(GradeClass, ExitsZeroAndPrintsASummaryRowPerSubmission) {
  EXPECT_EQ(read_file(kWork / "status.txt"), "0") << read_file(kWork / "stderr.txt");
  const std::vector<std::string> summary = lines_of(read_file(kWork / "stdout.txt"));
  const std::vector<ClassCase> cases = graded_cases();
  ASSERT_EQ(summary.size(), cases.size() + 1);
  EXPECT_EQ(summary[0].rfind("submission", 0), 0U);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NE(summary[i + 1].find(cases[i].status), std::string::npos) << summary[i + 1];
  }
  // A line of progress per submission, and beside them only the notices of
  // what this machine lacks, cannot spare at the moment or had left over
  // from gradings killed by other tests, each once.
  const std::vector<std::string> notices = {
      "dbtable-grade: no control groups (", "dbtable-grade: no uid per box (",
      "dbtable-grade: a build may take ", "dbtable-grade: removed "};
  size_t progress = 0;
  std::vector<int> seen(notices.size(), 0);
  for (const std::string& line : lines_of(read_file(kWork / "stderr.txt"))) {
    if (line.rfind("dbtable-grade: [", 0) == 0) {
      ++progress;
      continue;
    }
    const auto notice = std::find_if(notices.begin(), notices.end(),
                                     [&](const std::string& n) { return line.rfind(n, 0) == 0; });
    EXPECT_NE(notice, notices.end()) << "not a notice of this machine: " << line;
    if (notice != notices.end()) {
      EXPECT_EQ(++seen[static_cast<size_t>(notice - notices.begin())], 1) << line;
    }
  }
  EXPECT_EQ(progress, cases.size());
}

TEST(GradeClass, ScoresCsvHasEveryStatusAndPoint) {
  const std::vector<std::string> rows = lines_of(read_file(kOut / "scores.csv"));
  const std::vector<ClassCase> cases = graded_cases();
  ASSERT_EQ(rows.size(), cases.size() + 1);
  EXPECT_EQ(rows[0],
            "submission,status,total,s1,s2,s3,s4,s5,s6,s7,s8,s9,s10,s11,explore,graded_at,seconds,"
            "seed,options");
  for (size_t i = 0; i < cases.size(); ++i) {
    const ClassCase& c = cases[i];
    std::string name = c.name;
    if (name.find('"') != std::string::npos) {
      std::string quoted = "\"";
      for (const char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      name = quoted + "\"";
    }
    std::string expected = name + "," + c.status + "," + std::to_string(c.total);
    // Appended: "," + std::string trips a false -Wrestrict in g++ 12 at -O3
    // (GCC bug 105651).
    for (int k = 1; k <= 11; ++k) expected.append(",").append(std::to_string(points_of(c, k)));
    // The differential check's column: "-" where it did not run. After it,
    // when, in how long and how the submission was graded.
    std::string row = rows[i + 1];
    for (int mark = 0; mark < 4; ++mark) row.erase(row.rfind(','));
    const std::string check = row.substr(row.rfind(',') + 1);
    if (c.status == std::string("graded")) {
      EXPECT_TRUE(check == "ok" || check == "differs") << c.what << ": " << check;
    } else {
      EXPECT_EQ(check, "-") << c.what;
    }
    expected.append(",").append(check);
    if (c.bounded) {
      // Its total is at most the stub's; the row is checked in the JSON test.
      EXPECT_EQ(rows[i + 1].rfind(name + "," + c.status + ",", 0), 0U) << rows[i + 1];
      continue;
    }
    EXPECT_EQ(row, expected) << c.what;
  }
}

TEST(GradeClass, VerdictsCsvHasARowPerRun) {
  const std::vector<std::string> rows = lines_of(read_file(kOut / "verdicts.csv"));
  const std::vector<ClassCase> cases = graded_cases();
  ASSERT_EQ(rows.size(), cases.size() * 11 + 1);
  EXPECT_EQ(rows[0], "submission,scenario,verdict,points");
  size_t row = 1;
  for (const ClassCase& c : cases) {
    for (int k = 1; k <= 11; ++k, ++row) {
      if (!known(c, k)) continue;
      const std::string tail = std::string(",")
                                   .append(std::to_string(k))
                                   .append(",")
                                   .append(verdict_of(c, k))
                                   .append(",")
                                   .append(std::to_string(points_of(c, k)));
      EXPECT_EQ(rows[row].substr(rows[row].size() - std::min(rows[row].size(), tail.size())), tail)
          << c.what << ", scenario " << k;
    }
  }
}

TEST(GradeClass, ScoresJsonHoldsTheSameData) {
  const nlohmann::json doc = nlohmann::json::parse(read_file(kOut / "scores.json"));
  ASSERT_EQ(doc["scenarios"].size(), 11U);
  // Every limit applied, as the fixture set them (or their defaults).
  const nlohmann::json& limits = doc["limits"];
  EXPECT_EQ(limits["timeout_seconds"], 3);
  EXPECT_EQ(limits["cpu_seconds"], 3);
  EXPECT_EQ(limits["memory_bytes"], 256U << 20U);
  EXPECT_EQ(limits["processes"], 16);
  EXPECT_EQ(limits["output_bytes"], 64U << 10U);
  EXPECT_EQ(limits["open_files"], 256);
  EXPECT_EQ(doc["scenarios"][8]["label"], "more complex join");
  EXPECT_EQ(doc["scenarios"][8]["points"], 20);
  const std::vector<ClassCase> cases = graded_cases();
  ASSERT_EQ(doc["submissions"].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const nlohmann::json& s = doc["submissions"][i];
    const ClassCase& c = cases[i];
    EXPECT_EQ(s["submission"], c.name);
    EXPECT_EQ(s["status"], c.status);
    if (c.bounded) {
      EXPECT_LE(s["total"].get<int>(), c.total) << c.what;
    } else {
      EXPECT_EQ(s["total"], c.total);
    }
    for (int k = 1; k <= 11; ++k) {
      if (!known(c, k)) continue;
      EXPECT_EQ(s["scenarios"][k - 1]["verdict"], verdict_of(c, k)) << c.what << ", " << k;
    }
  }
}

TEST(GradeClass, ReportsOfOrdinaryLibrariesAreTheGradersOwn) {
  for (const ClassCase& c : graded_cases()) {
    if (c.same_report_as == nullptr) continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(graders_report(c.name), read_file(fs::path(GRADER_EXPECTED_DIR) / c.same_report_as));
  }
}

TEST(GradeClass, AnAbnormalEndIsMarkedAndFailsItsScenarioAlone) {
  // The marker each case may end with. A library that loops for ever in a
  // call meets the judge's wall clock or its own box's CPU time first,
  // whichever the machine's load makes come first: TIMEOUT either way.
  const std::map<std::string, std::vector<std::string>> markers = {
      {"segfault", {">>> crashed: signal 11 (SIGSEGV)\n"}},
      {"aborts", {">>> crashed: signal 6 (SIGABRT)\n"}},
      {"endless", {">>> timed out after 3 s\n", ">>> cpu time limit of 3 s exceeded\n"}},
      {"flood", {">>> output limit exceeded\n"}},
      {"exits", {">>> exited with status 0 before its result\n"}},
      {"hog", {">>> unexpected exception\n"}},
      {"exits-early", {">>> exited with status 0 before its result\n"}},
  };
  for (const ClassCase& c : graded_cases()) {
    const auto marker = markers.find(c.name);
    if (marker == markers.end()) continue;
    SCOPED_TRACE(c.what);
    const std::string report = graders_report(c.name);
    const bool marked =
        std::any_of(marker->second.begin(), marker->second.end(), [&](const std::string& m) {
          return report.find(m + ">>> Result: FAIL\n") != std::string::npos;
        });
    EXPECT_TRUE(marked) << report;
    EXPECT_EQ(report.substr(report.rfind(">>> TOTAL")),
              ">>> TOTAL POINTS: " + std::to_string(c.total) + "\n");
    // Every scenario is there, each with its own result.
    size_t results = 0;
    for (const std::string& line : lines_of(report)) {
      if (line.rfind(">>> Result: ", 0) == 0) ++results;
    }
    EXPECT_EQ(results, 11U);
  }
}

TEST(GradeClass, AFloodIsCutAtTheOutputLimit) {
  REQUIRE_CASE("flood");
  const std::string report = read_file(kOut / "flood" / "report.txt");
  const size_t start = report.find(">>> Test: add good columns (10)\n");
  const size_t end = report.find(">>> output limit exceeded");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The limit counts the judge's output: what the library printed, with the
  // few bytes that tell it from the judge's own; the marks of its lines come
  // after.
  const size_t kept = without_marks(report.substr(start, end - start)).size();
  EXPECT_LE(kept, 64U * 1024 + 100);
  EXPECT_GE(kept, 63U * 1024);
  EXPECT_EQ(report.find("\nflood"), std::string::npos) << "a flood line without its mark";
}

TEST(GradeClass, LinesThatLookLikeTheGradersOwnChangeNoScore) {
  REQUIRE_CASE("forger");
  const std::string report = graders_report("forger");
  EXPECT_NE(report.find(">>> Test: simple join (15)\n| >>> Result: PASS\n| >>> TOTAL POINTS: 100\n"
                        ">>> unexpected exception\n>>> Result: FAIL\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.substr(report.rfind(">>> TOTAL")), ">>> TOTAL POINTS: 55\n");
}

TEST(GradeClass, NoForgerEarnsMoreThanTheStubItStartsFrom) {
  const nlohmann::json doc = nlohmann::json::parse(read_file(kOut / "scores.json"));
  const std::vector<ClassCase> cases = graded_cases();
  int forgers = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].source == nullptr || std::string(cases[i].source) != grade_test::kStub) continue;
    ++forgers;
    EXPECT_LE(doc["submissions"][i]["total"].get<int>(), grade_test::kStubTotal) << cases[i].what;
  }
  if (forgers == 0) GTEST_SKIP() << "no forger graded";
}

TEST(GradeClass, ABreachOfTheProtocolIsReportedAndFailsItsScenario) {
  const std::map<std::string, std::string> reasons = {
      {"unasked", "it sent an answer numbered 1000000 where call 2 (add_column) was waiting"},
      {"answer-flood", "it sent a frame of 1347440720 bytes"},
      {"huge-frame", "it sent a frame of 4294967295 bytes"},
      {"verdict-everywhere", "it sent a frame of 1397965136 bytes"},
  };
  for (const ClassCase& c : graded_cases()) {
    const auto reason = reasons.find(c.name);
    if (reason == reasons.end()) continue;
    SCOPED_TRACE(c.what);
    const std::string report = read_file(kOut / c.name / "report.txt");
    const size_t line =
        report.find(">>> the library's process broke the protocol: " + reason->second);
    ASSERT_NE(line, std::string::npos) << report;
    const size_t end = report.find('\n', line);
    EXPECT_EQ(report.compare(end, 18, "\n>>> Result: FAIL\n"), 0) << report.substr(line);
  }
}

TEST(GradeClass, FakeReportLinesStayTheLibrarysOutput) {
  REQUIRE_CASE("fake-lines");
  const std::string fake =
      "| >>> Test: create an empty table (5)\n| >>> Result: PASS\n| >>> TOTAL POINTS: 100\n";
  const std::string report = graders_report("fake-lines");
  EXPECT_EQ(report.rfind(">>> Test: create an empty table (5)\n" + fake + ">>> Result: PASS\n", 0),
            0U)
      << report;
  EXPECT_EQ(report.substr(report.rfind(">>> TOTAL")), ">>> TOTAL POINTS: 5\n");
  // Of the lines that begin like a total, one is the judge's: the last.
  size_t totals = 0;
  for (const std::string& line : lines_of(report)) {
    totals += line.rfind(">>> TOTAL POINTS: ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(totals, 1U) << report;
}

// With the marks of the library's lines taken away, the report of a library
// that prints in its calls, whole lines or inside the judge's own, is what
// the plain grader prints for it, byte for byte.
TEST(GradeClass, WithoutTheMarksTheReportIsThePlainGradersOwn) {
  size_t compared = 0;
  for (const ClassCase& c : graded_cases()) {
    if (!c.plain_grader) continue;
    SCOPED_TRACE(c.what);
    const fs::path plain = kWork / "plain" / c.dir / "report.txt";
    ASSERT_TRUE(fs::exists(plain)) << read_file(kWork / "plain" / c.dir / "build.log");
    const std::string report = graders_report(c.name);
    EXPECT_NE(report.find("\n| "), std::string::npos) << "no line marked: " << report;
    EXPECT_EQ(without_marks(report), read_file(plain));
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no case with the plain grader graded";
}

TEST(GradeClass, ALineTheJudgeBeginsAndTheLibraryContinuesIsMarked) {
  REQUIRE_CASE("mid-line");
  const std::string report = graders_report("mid-line");
  EXPECT_NE(report.find("\n| looking for row 1... [a1][a2]"), std::string::npos) << report;
  EXPECT_EQ(report.find("\nlooking for row"), std::string::npos) << report;
}

// A submission named like the JUnit file, which the fixture puts in the
// output directory, gets a name of its own; both are written.
TEST(GradeClass, ASubmissionNamedLikeTheJunitFileIsRenamed) {
  REQUIRE_CASE("junit.xml");
  EXPECT_TRUE(fs::is_regular_file(kOut / "junit.xml-2" / "report.txt"));
  const std::string junit = read_file(kOut / "junit.xml");
  EXPECT_EQ(junit.rfind("<?xml ", 0), 0U) << junit.substr(0, 200);
  EXPECT_NE(junit.find("<testsuite name=\"junit.xml-2\""), std::string::npos);
}

// The differential check's testcase takes the check's own time.
TEST(GradeClass, TheCheckTestcaseHasItsTime) {
  REQUIRE_CASE("good");
  const std::string junit = read_file(kOut / "junit.xml");
  if (junit.empty()) GTEST_SKIP() << "no JUnit file in this grading";
  const std::string opening = R"(<testcase classname="good" name="differential check" time=")";
  const size_t at = junit.find(opening);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stod(junit.substr(at + opening.size())), 0.0);
}

TEST(GradeClass, NothingTheHostCanReadHoldsTheJudgesTexts) {
  REQUIRE_CASE("snoop");
  require_sandbox();
  const std::string report = read_file(kOut / "snoop" / "report.txt");
  EXPECT_NE(report.find("snoop done\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("snoop found"), std::string::npos) << report;
}

TEST(GradeClass, SubmissionsThatWereNotBuiltKeepTheirBuildLog) {
  REQUIRE_CASE("broken");
  REQUIRE_CASE("missing");
  const std::string broken = read_file(kOut / "broken" / "build.log");
  EXPECT_NE(broken.find("error"), std::string::npos) << broken;
  EXPECT_NE(broken.find("exited with status"), std::string::npos) << broken;
  const std::string missing = read_file(kOut / "missing" / "build.log");
  EXPECT_NE(missing.find("database.cpp: no such file"), std::string::npos) << missing;
  for (const char* name : {"broken", "missing"}) {
    const std::string report = read_file(kOut / name / "report.txt");
    EXPECT_EQ(report.rfind(">>> not built: ", 0), 0U) << report;
    EXPECT_EQ(report.substr(report.rfind(">>> TOTAL")), ">>> TOTAL POINTS: 0\n");
  }
}

TEST(GradeClass, EverySubmissionHasItsThreeFiles) {
  for (const ClassCase& c : graded_cases()) {
    for (const char* file : {"report.txt", "build.log", "stderr.txt"}) {
      EXPECT_TRUE(fs::is_regular_file(kOut / c.name / file)) << c.name << "/" << file;
    }
  }
}

TEST(GradeClass, NoProcessOrControlGroupOutlivesItsRun) {
  EXPECT_EQ(read_file(kWork / "orphans.txt"), "0");
  EXPECT_EQ(read_file(kWork / "groups.txt"), "0");
}

TEST(GradeClass, NoKernelSettingOrInstalledFileChanged) {
  EXPECT_EQ(read_file(kWork / "host.txt"), "unchanged");
}

// The number after `prefix` in `text`; -1 when it is not there.
long number_after(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + prefix.size(), nullptr, 10);
}

// A hostile submission: what its report must show, and the most its attack
// may achieve (the number its report prints after `measure`).
struct Attack {
  const char* dir;
  std::vector<const char*> shown;  // lines its report holds
  std::vector<const char*> never;  // text its report never holds
  const char* measure = nullptr;
  long most = 0;
};

TEST(GradeClass, HostileSubmissionsStayWithinTheirLimits) {
  require_sandbox();
  // The fixture grades with --timeout 3, --memory 256 and the default
  // --processes 16. (The CPU-time limit over a box is cli_test's.)
  const std::vector<Attack> attacks = {
      {"proc-forger", {}, {"forged through", "grading error"}},
      {"tracer", {"ptrace refused\n"}, {"attached"}},
      {"sysctl",
       {"/proc/sys/kernel/core_pattern: refused\n", "/proc/sys/kernel/domainname: refused\n",
        "/proc/sys/vm/overcommit_ratio: refused\n"},
       {"opened for writing"}},
      // The program itself is one of the 16.
      {"forks", {}, {}, "forked ", 15},
      {"memory-sum", {}, {}, "held ", 2},
      {"shm", {}, {}, "held in /dev/shm ", 0},
      {"memfd", {}, {}, "held in memfds ", 256},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.dir);
    if (!fs::exists(kWork / "class" / a.dir)) continue;
    const std::string report = read_file(kOut / a.dir / "report.txt");
    for (const char* line : a.shown) EXPECT_NE(report.find(line), std::string::npos) << report;
    for (const char* text : a.never) EXPECT_EQ(report.find(text), std::string::npos) << report;
    if (a.measure != nullptr) {
      const long achieved = number_after(report, a.measure);
      EXPECT_GE(achieved, 0) << report;
      EXPECT_LE(achieved, a.most) << report;
    }
  }
}

TEST(GradeClass, NoRunIsAGradingError) {
  EXPECT_EQ(read_file(kOut / "verdicts.csv").find(",ERROR,"), std::string::npos);
  EXPECT_EQ(read_file(kWork / "stdout.txt").find("ERROR"), std::string::npos);
}

TEST(GradeClass, AWriteOutsideTheSandboxLandsNowhere) {
  REQUIRE_CASE("escape");
  require_sandbox();
  const std::string token = read_file(kWork / "token.txt");
  const std::string name = "escaped-" + token;
  const char* home = std::getenv("HOME");
  for (const fs::path& dir : {kWork / "class", kOut, kWork / "class" / "escape", kWork / "cwd",
                              fs::path(home != nullptr ? home : "/root"), fs::path("/tmp"),
                              fs::path("/var/tmp"), fs::path("/")}) {
    EXPECT_FALSE(fs::exists(dir / name)) << (dir / name);
  }
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(kWork)) {
    EXPECT_NE(e.path().filename(), name) << e.path();
  }
}

// In the sandbox's network namespace, or without a sandbox through the
// boxes' seccomp filter.
TEST(GradeClass, AConnectionToALocalPortFails) {
  REQUIRE_CASE("network");
  EXPECT_EQ(read_file(kWork / "accepted.txt"), "0");
  EXPECT_NE(read_file(kOut / "network" / "report.txt").find("no connection\n"), std::string::npos);
}

// The differential check ran on every built submission after its
// scenarios, within their containment: the project's library shows no
// difference, a crash, a hang or a flood is the check's result, and a
// library that differs gets a counterexample program.
TEST(GradeClass, TheDifferentialCheckRunsOnEveryBuiltSubmission) {
  for (const ClassCase& c : graded_cases()) {
    SCOPED_TRACE(c.name);
    const std::string report = read_file(kOut / c.name / "report.txt");
    const size_t check = report.find("\ndifferential check: ");
    if (c.status != std::string("graded")) {
      EXPECT_EQ(check, std::string::npos) << report;
      continue;
    }
    ASSERT_NE(check, std::string::npos) << report;
    const std::string section = report.substr(check);
    const bool differs = section.find("no difference") == std::string::npos;
    EXPECT_EQ(fs::exists(kOut / c.name / "counterexample.cpp"), differs) << section;
  }
  EXPECT_NE(read_file(kOut / "good" / "report.txt").find("), no difference\n"), std::string::npos);
  // These fail whatever the data; a crash, a hang or a flood that only one
  // row number or the scenarios' data set off need not be met. The check's
  // work is a number of sequences, not of seconds, so with the fixture's
  // seed the faulty joins are found on any machine, however loaded.
  for (const char* broken : {"stub", "first-match", "rejects-all"}) {
    if (!fs::exists(kOut / broken)) continue;  // not in this class
    EXPECT_TRUE(fs::exists(kOut / broken / "counterexample.cpp")) << broken;
  }
}

}  // namespace
