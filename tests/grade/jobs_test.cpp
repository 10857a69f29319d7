// The small jobs of dbtable-grade: reading the scenarios from the grader's
// source, naming submissions, judging a run, and the CSV fields.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/naming.h"
#include "grading/grading.h"
#include "grading/scenarios.h"
#include "report/outputs.h"

namespace {

using dbgrade::Outcome;
using dbgrade::Verdict;

// The expected count, labels and total are written out by hand, so a change to the scenarios in
// the file GRADER_MAIN_CPP names has to be repeated here.
TEST(Scenarios, AreReadFromTheGradersOwnSource) {
  const std::vector<dbgrade::Scenario> s = dbgrade::read_scenarios(GRADER_MAIN_CPP);
  // An ASSERT, because s[10] below would read past the end of a shorter list.
  ASSERT_EQ(s.size(), 11U);
  int total = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Numbers start at 1 and follow the order of the source: index 0 is scenario 1, index 10 is
    // scenario 11.
    EXPECT_EQ(s[i].number, static_cast<int>(i) + 1);
    total += s[i].points;
  }
  EXPECT_EQ(total, 100);
  EXPECT_EQ(s[0].label, "create an empty table");
  EXPECT_EQ(s[4].label, "set/get values with good index");
  EXPECT_EQ(s[10].label, "bad join conditions");
  EXPECT_EQ(s[10].points, 10);
}

TEST(Scenarios, LabelsLoseTheirEscapesAndMacroDefinitionsAreNotScenarios) {
  // The text holds SCENARIO four times: a macro definition, a good scenario, one without points
  // and another good one. The second and the fourth are to come back.
  const auto s = dbgrade::parse_scenarios(
      "#define SCENARIO(label, points) x\n  SCENARIO(\"a \\\"b\\\" \\x41\", 7) {\n"
      "SCENARIO(\"no points\") {\n  SCENARIO(\"c\", 3) {");
  ASSERT_EQ(s.size(), 2U);
  // The parser sees backslashes, not the characters they stand for: in its input the label is a
  // \"b\" \x41. It has to undo both kinds of escape, \" to a quote and \x41 to the letter A.
  EXPECT_EQ(s[0].label, "a \"b\" A");
  EXPECT_EQ(s[0].points, 7);
  EXPECT_EQ(s[1].label, "c");
  // What is skipped takes no number: "c" is the fourth SCENARIO in the text but the second one
  // accepted.
  EXPECT_EQ(s[1].number, 2);
}

TEST(Naming, RepeatedAndReservedNamesGetASuffix) {
  // A name is the last part of the path, a trailing slash ignored. The second alice takes alice-2,
  // so the directory really called alice-2 becomes alice-2-2, and z/alice finds both taken and
  // gets alice-3. "/" has no last part and falls back to "submission". No reserved names are
  // passed, yet scores.csv and index.html are refused: they are reserved by default.
  const std::vector<std::string> names = dbgrade::unique_names(
      {"x/alice", "y/alice/", "alice-2", "scores.csv", "z/alice", "index.html", "/"});
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "alice-2", "alice-2-2", "scores.csv-2",
                                             "alice-3", "index.html-2", "submission"}));
}

// Wherever --junit points, no submission is named like a file the program
// writes in --out, nor like the part it writes first.
TEST(Naming, NoSubmissionTakesTheNameOfAFileTheProgramWrites) {
  namespace fs = std::filesystem;
  // The pid keeps two runs of this test at the same time out of each other's directory.
  const fs::path out = fs::temp_directory_path() / ("dbtable-naming-" + std::to_string(getpid()));
  // The folder ci is really made, so that the paths through ci/.. below lead somewhere on disk.
  fs::create_directories(out / "ci");
  struct Case {
    const char* label;
    std::string junit;
    std::vector<std::string> directories;
    std::vector<std::string> names;
  };
  // What gets reserved is the first part of the JUnit path below --out: for ci/junit.xml that is
  // the folder ci, and a submission may still be called junit.xml. A JUnit file outside --out
  // reserves nothing. The names stand in the order of the directories.
  const std::vector<Case> cases = {
      {"the JUnit file in --out",
       (out / "junit.xml").string(),
       {"a/junit.xml", "b/junit.xml.part", "c/scores.csv.part", "d/results.json"},
       {"junit.xml-2", "junit.xml.part-2", "scores.csv.part-2", "results.json-2"}},
      {"a JUnit path through ..",
       (out / "ci/../junit.xml").string(),
       {"a/junit.xml"},
       {"junit.xml-2"}},
      {"a JUnit file in a folder of --out",
       (out / "ci/junit.xml").string(),
       {"a/ci", "b/junit.xml"},
       {"ci-2", "junit.xml"}},
      {"a JUnit file elsewhere",
       (out.parent_path() / "junit.xml").string(),
       {"a/junit.xml"},
       {"junit.xml"}},
      {"no JUnit file", "", {"a/junit.xml", "b/index.html"}, {"junit.xml", "index.html-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(dbgrade::unique_names(c.directories, dbgrade::reserved_names(out, c.junit)), c.names);
  }
  EXPECT_EQ(dbgrade::path_under(out, (out / "ci/../scores.csv").string()), "scores.csv");
  // An empty string is the answer for a path outside the directory.
  EXPECT_EQ(dbgrade::path_under(out, (out.parent_path() / "x.xml").string()), "");
  fs::remove_all(out);
}

TEST(Judge, TheVerdictComesFromTheReportWhenThereIsOne) {
  const dbgrade::Scenario scenario{3, "add bad columns", 5};
  struct Case {
    const char* label;
    Outcome::End end;
    int code;
    // Empty when the run ended without reporting a result; in the cases below, `end` decides the
    // verdict just then.
    std::optional<bool> passed;
    Verdict verdict;
    int points;
  };
  const std::vector<Case> cases = {
      {"a pass", Outcome::End::kExited, 0, true, Verdict::kPass, 5},
      {"a fail", Outcome::End::kExited, 0, false, Verdict::kFail, 0},
      {"a crash after the result changes nothing", Outcome::End::kSignaled, 11, true,
       Verdict::kPass, 5},
      {"a timeout after the result changes nothing", Outcome::End::kTimedOut, 0, false,
       Verdict::kFail, 0},
      {"a crash", Outcome::End::kSignaled, 11, std::nullopt, Verdict::kCrash, 0},
      {"an exit before the result", Outcome::End::kExited, 0, std::nullopt, Verdict::kExit, 0},
      {"a timeout", Outcome::End::kTimedOut, 9, std::nullopt, Verdict::kTimeout, 0},
      {"an output flood", Outcome::End::kOutputLimit, 9, std::nullopt, Verdict::kOutputLimit, 0},
      {"the CPU-time limit", Outcome::End::kCpuLimit, 0, std::nullopt, Verdict::kTimeout, 0},
      {"the grader's own failure", Outcome::End::kError, 0, std::nullopt, Verdict::kError, 0},
      {"a result before the grader failed stands", Outcome::End::kError, 0, true, Verdict::kPass,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome o;
    o.end = c.end;
    o.code = c.code;
    o.passed = c.passed;
    // Set in every case, though only the kError verdict is checked for it.
    o.error = "cannot fork";
    // 7 is the limit in seconds of elapsed time and 4 the limit of CPU time, as the timeout checks
    // below tell them apart.
    const dbgrade::RunResult r = dbgrade::judge(scenario, o, 7, 4);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.points, c.points);
    if (c.verdict == Verdict::kCrash) {
      EXPECT_EQ(r.signal, 11);
    }
    if (c.verdict == Verdict::kTimeout) {
      EXPECT_EQ(r.timeout_seconds, 7);
      // Both limits give the verdict kTimeout, so cpu_seconds has to say which one was hit: 4 for
      // the CPU limit, 0 when the elapsed time ran out.
      EXPECT_EQ(r.cpu_seconds, c.end == Outcome::End::kCpuLimit ? 4 : 0);
    }
    if (c.verdict == Verdict::kError) {
      EXPECT_EQ(r.error, "cannot fork");
    }
  }
}

TEST(Judge, WhenTheJudgeSaysTheHostEndedTheHostsEndDecides) {
  const dbgrade::Scenario scenario{6, "set/get values with bad index", 5};
  struct Case {
    const char* label;
    const char* reported;        // on the judge's result channel
    std::optional<bool> passed;  // as the judge's Runner read it
    Outcome::End host_end;
    int host_code;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {"the judge's pass stands, whatever the host did", "PASS\n", true, Outcome::End::kSignaled,
       11, Verdict::kPass},
      {"the judge's fail stands", "FAIL\n", false, Outcome::End::kExited, 0, Verdict::kFail},
      {"a host that crashed mid-call", "HOST\n", std::nullopt, Outcome::End::kSignaled, 11,
       Verdict::kCrash},
      {"a host that exited mid-call", "HOST\n", std::nullopt, Outcome::End::kExited, 0,
       Verdict::kExit},
      {"a host that outlived its time", "HOST\n", std::nullopt, Outcome::End::kTimedOut, 0,
       Verdict::kTimeout},
      {"a host that closed its answers and went on", "HOST\n", std::nullopt,
       Outcome::End::kCancelled, 0, Verdict::kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome judge;
    // The judge's own `end` stays at its default: with HOST reported, the verdict has to come from
    // host.end.
    judge.passed = c.passed;
    judge.reported = c.reported;
    judge.out = "judge's output";
    judge.err = "judge's errors;";
    Outcome host;
    host.end = c.host_end;
    host.code = c.host_code;
    host.out = "never read";
    host.err = "host's errors;";
    const dbgrade::RunResult r = dbgrade::judge(scenario, judge, host, 7);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.points, c.verdict == Verdict::kPass ? 5 : 0);
    // rfind with position 0 tests for a prefix, so text may follow the judge's output.
    EXPECT_EQ(r.output.rfind("judge's output", 0), 0U) << r.output;
    // The order matters: the host's errors come before the judge's.
    EXPECT_EQ(r.errors, "host's errors;judge's errors;");
    if (c.verdict == Verdict::kCrash) {
      EXPECT_EQ(r.signal, 11);
    }
  }
}

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  // A comma, a quote, a line break or a leading space forces quotes, and a quote inside is
  // doubled: say "hi" becomes "say ""hi""". An empty field stays empty, without quotes.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"alice", "alice"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", R"("say ""hi""")"},
      {"two\nlines", "\"two\nlines\""},
      {" padded", "\" padded\""},
      {"", ""},
  };
  for (const auto& [field, expected] : cases) {
    EXPECT_EQ(dbgrade::csv_field(field), expected) << field;
  }
}

TEST(Printable, ControlCharactersCannotReachTheTerminal) {
  // One "?" replaces each control byte: escape, carriage return and delete. The rest of the colour
  // sequence, [31m, stays as harmless text once its escape is gone.
  EXPECT_EQ(dbgrade::printable("a\x1b[31mb\rc\x7f"), "a?[31mb?c?");
  // Bytes above 0x7F are no control characters here, so UTF-8 letters survive.
  EXPECT_EQ(dbgrade::printable("t\xC3\xB3t"), "t\xC3\xB3t");
}

}  // namespace
