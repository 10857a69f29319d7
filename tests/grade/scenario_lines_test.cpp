// What a scenario tested, and the compiler's warnings, in a submission's
// report: the scenario's own lines from the grader's source up to the check
// that failed, left out of the feedback for a scenario the course hides;
// and the warnings about the submission's own files, read from its build
// log, bounded and made printable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grading/scenarios.h"
#include "report/feedback.h"
#include "report/report.h"
#include "report/warnings.h"

namespace {

using dbgrade::RunResult;
using dbgrade::Scenario;
using dbgrade::Verdict;

// The grader's source is read once, at the first call, and each test then shares the same vector.
// The index is one less than the scenario's number, so at(2) is scenario 3.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = dbgrade::read_scenarios(GRADER_MAIN_CPP);
  return all;
}

// Fills in only the verdict and the output. A test that needs more, such as the signal of a crash,
// sets it on the returned value.
RunResult failed(const std::string& output, Verdict verdict = Verdict::kFail) {
  RunResult run;
  run.verdict = verdict;
  run.output = output;
  return run;
}

TEST(ScenarioLines, EndAtTheCheckThatFailedOnItsOwnLine) {
  const Scenario& bad_columns = scenarios().at(2);
  ASSERT_EQ(bad_columns.label, "add bad columns");
  const std::string text = dbgrade::scenario_source_section(
      bad_columns, failed(">>> expected exception\nt.add_column(\"i'm invalid\") failed at109\n"));
  // rfind with position 0 matches only at the start, so this tests a prefix: the heading, then the
  // line that opens the scenario, numbered as in the grader's source.
  EXPECT_EQ(
      text.rfind("\nscenario 3, add bad columns: its lines in the grader, up to the check "
                 "that failed:\n  " +
                     std::to_string(bad_columns.line) + ":   SCENARIO(\"add bad columns\", 5) {\n",
                 0),
      0U)
      << text;
  // The number 109 and the text are those of the grader's source itself, here and in the made-up
  // outputs. Lines added or removed above that check there mean changing them here too.
  const std::string last =
      "  109:     CHECK_THROW(t.add_column(\"i'm invalid\"), invalid_column_name);\n";
  // Without this stop, a text shorter than `last` would make the unsigned subtraction below wrap
  // round, and substr() would throw.
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

TEST(ScenarioLines, AreTheWholeScenarioWhenNoCheckFailed) {
  const Scenario& rows = scenarios().at(3);
  RunResult crashed = failed("", Verdict::kCrash);
  crashed.signal = 11;
  const std::string text = dbgrade::scenario_source_section(rows, crashed);
  EXPECT_NE(text.find("(no check failed: crashed (signal 11))"), std::string::npos) << text;
  EXPECT_NE(text.find("} SCENARIO_END\n"), std::string::npos) << text;
  // A failure line the library printed is no check of the grader's.
  EXPECT_NE(dbgrade::scenario_source_section(rows, failed("| >>> 1 == 2 failed at 121\n"))
                .find("SCENARIO_END"),
            std::string::npos);
  // A passed scenario gets no section at all, not even a heading.
  EXPECT_EQ(dbgrade::scenario_source_section(rows, failed("", Verdict::kPass)), "");
}

// Scenarios 3 and 4 both fail, and only 3 is hidden. The report must show the lines of both, the
// feedback those of 4 alone, which proves that the setting removes one scenario and not the whole
// feature.
TEST(ScenarioLines, AreInTheReportAndLeftOutOfTheFeedbackOfAHiddenScenario) {
  dbgrade::ClassResults results;
  results.scenarios = scenarios();
  dbgrade::SubmissionResult s;
  s.name = "s";
  s.runs.resize(results.scenarios.size());
  for (RunResult& run : s.runs) run.verdict = Verdict::kPass;
  s.runs[2] = failed("t.add_column(\"i'm invalid\") failed at109\n");
  s.runs[3] = failed(">>> 2 == t.row_count() failed at 121\n");
  const std::string report = dbgrade::report_text(dbgrade::report_pieces(results.scenarios, s));
  EXPECT_NE(report.find("  109:     CHECK_THROW(t.add_column(\"i'm invalid\")"), std::string::npos)
      << report;
  EXPECT_NE(report.find("  121:     CHECK_EQ(2, t.row_count());"), std::string::npos) << report;

  dbgrade::FeedbackSettings settings;
  // Hidden scenarios are given by number, counted from 1, while runs are indexed from 0: 3 here is
  // runs[2] above.
  settings.hidden = {3};
  const auto files = dbgrade::feedback_files(results, s, settings);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].name, "report.txt");
  EXPECT_EQ(files[0].content.find("CHECK_THROW(t.add_column(\"i'm invalid\")"), std::string::npos)
      << files[0].content;
  EXPECT_NE(files[0].content.find("  121:     CHECK_EQ(2, t.row_count());"), std::string::npos)
      << files[0].content;
}

// A build log as dbtable-grade writes it: the submission's compile, whose
// output holds its warnings, a system header's and notes; then the
// dispatch's compile, whose warnings are not the submission's.
std::string build_log(const std::string& submission_output) {
  // `submission_output` must be empty or end with a line end, so that the second "$ " command
  // starts a line of its own. The warning after that command names the submission's header, so
  // only its place in the log tells that it must not count.
  return "The library's compile flags: -std=c++17 -O2 (the same build: g++ -std=c++17 -O2 "
         "-Wall -Wextra -c database.cpp)\n"
         "$ g++ -std=c++17 -O2 -Wall -Wextra -I/grade/submission -c "
         "/grade/submission/database.cpp -o /grade/obj/database.o\n" +
         submission_output +
         "$ g++ -std=c++17 -O2 -I/grade/submission -I/grade/host -c "
         "/grade/host/host/dispatch.cpp -o /grade/obj/dispatch.o\n"
         "/grade/submission/database.h:3:1: warning: seen again from the dispatch\n";
}

TEST(CompilerWarnings, AreTheSubmissionsOwnCountedAndTheFirstFewShownPrintable) {
  std::string output =
      "In file included from /grade/submission/database.cpp:1:\n"
      "/usr/include/c++/12/bits/stl_vector.h:10:2: warning: a system header's\n"
      "/grade/submission/database.h:7:9: warning: unused parameter 'x' [-Wunused-parameter]\n"
      "    7 | /grade/submission/database.cpp:1:1: warning: a quoted line\n"
      "/grade/submission/database.cpp:12:5: note: declared here\n"
      "/grade/submission/database.cpp:20:3: warning: \x1b[31mred\x07 \xff [-Wall]\n"
      "/grade/submission/database.cpp:21:3: warning: " +
      std::string(1000, 'w') + "\n";
  for (int i = 0; i < 5; ++i) {
    output += "/grade/submission/database.cpp:3" + std::to_string(i) + ":1: warning: more\n";
  }
  const dbgrade::CompilerWarnings w = dbgrade::compiler_warnings(build_log(output));
  EXPECT_EQ(w.count, 8U);
  EXPECT_EQ(w.flags, "-Wall -Wextra");
  ASSERT_EQ(w.first.size(), dbgrade::kWarningsShown);
  EXPECT_EQ(w.first[0], "database.h:7:9: warning: unused parameter 'x' [-Wunused-parameter]");
  // The escape, the bell and the byte 0xff each become one '?'. The "[31m" after the escape is
  // printable and stays.
  EXPECT_EQ(w.first[1], "database.cpp:20:3: warning: ?[31mred? ? [-Wall]");
  EXPECT_LE(w.first[2].size(), dbgrade::kWarningBytes + 3);
  const std::string section = dbgrade::warnings_section(w);
  EXPECT_EQ(section.rfind("\ncompiler warnings (-Wall -Wextra): 8, the first 5 (information "
                          "only: they cost no points):\n  database.h:7:9: warning:",
                          0),
            0U)
      << section;
  // With no output from the submission's own compile, the dispatch's warning is the only one left
  // in the log, and it yields no section.
  EXPECT_EQ(dbgrade::warnings_section(dbgrade::compiler_warnings(build_log(""))), "");
}

}  // namespace
