// The report of one submission: own lines around each scenario's output,
// the marker of an abnormal end, and the total.
#include "report/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dbgrade::report_pieces;
using dbgrade::report_text;
using dbgrade::RunResult;
using dbgrade::Scenario;
using dbgrade::Status;
using dbgrade::SubmissionResult;
using dbgrade::Verdict;

const std::vector<Scenario> kScenarios = {{1, "create an empty table", 5},
                                          {2, "add good columns", 10}};

RunResult run(Verdict verdict, std::string output) {
  RunResult r;
  r.verdict = verdict;
  r.output = std::move(output);
  return r;
}

SubmissionResult graded(RunResult second, int total) {
  SubmissionResult s;
  s.name = "alice";
  s.runs = {run(Verdict::kPass, ""), std::move(second)};
  s.runs[0].points = 5;
  s.total = total;
  return s;
}

struct EndCase {
  const char* label;
  RunResult second;
  const char* expected_tail;  // the report from the second scenario's header on
};

RunResult with(RunResult r, int signal, int status, int timeout) {
  r.signal = signal;
  r.exit_status = status;
  r.timeout_seconds = timeout;
  return r;
}

RunResult cpu_limited(int cpu) {
  RunResult r = with(run(Verdict::kTimeout, ""), 0, 0, 10);
  r.cpu_seconds = cpu;
  return r;
}

RunResult grading_error(std::string what) {
  RunResult r = run(Verdict::kError, "");
  r.error = std::move(what);
  return r;
}

TEST(Report, EachEndOfARunHasItsOwnLines) {
  const std::vector<EndCase> cases = {
      {"pass, output kept as it is", run(Verdict::kPass, "printed\n"),
       ">>> Test: add good columns (10)\nprinted\n>>> Result: PASS\n"},
      {"result right after output without a line end, as the grader prints it",
       run(Verdict::kFail, ">>> cn == st failed at 104\nno end"),
       ">>> Test: add good columns (10)\n>>> cn == st failed at 104\nno end>>> Result: FAIL\n"},
      {"crash, with the signal's number and name", with(run(Verdict::kCrash, ""), 11, 0, 0),
       ">>> Test: add good columns (10)\n>>> crashed: signal 11 (SIGSEGV)\n>>> Result: FAIL\n"},
      {"abort", with(run(Verdict::kCrash, "x\n"), 6, 0, 0),
       ">>> Test: add good columns (10)\nx\n>>> crashed: signal 6 (SIGABRT)\n>>> Result: FAIL\n"},
      {"exit, whatever the status", with(run(Verdict::kExit, ""), 0, 0, 0),
       ">>> Test: add good columns (10)\n>>> exited with status 0 before its result\n"
       ">>> Result: FAIL\n"},
      {"timeout names the limit in force", with(run(Verdict::kTimeout, "looping"), 0, 0, 3),
       ">>> Test: add good columns (10)\nlooping\n>>> timed out after 3 s\n>>> Result: FAIL\n"},
      {"output limit", run(Verdict::kOutputLimit, "flood flood"),
       ">>> Test: add good columns (10)\nflood flood\n>>> output limit exceeded\n"
       ">>> Result: FAIL\n"},
      {"the CPU-time limit is named apart from the wall clock", cpu_limited(4),
       ">>> Test: add good columns (10)\n>>> cpu time limit of 4 s exceeded\n>>> Result: FAIL\n"},
      {"the grader's own failure says what failed", grading_error("cannot fork"),
       ">>> Test: add good columns (10)\n>>> grading error: cannot fork\n>>> Result: FAIL\n"},
  };
  const std::string first = ">>> Test: create an empty table (5)\n>>> Result: PASS\n";
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.label);
    const int total = c.second.verdict == Verdict::kPass ? 15 : 5;
    EXPECT_EQ(report_text(report_pieces(kScenarios, graded(c.second, total))),
              first + c.expected_tail + ">>> TOTAL POINTS: " + std::to_string(total) + "\n");
  }
}

TEST(Report, OutputThatLooksLikeOwnLinesStaysOutput) {
  const SubmissionResult s = graded(run(Verdict::kFail, ">>> Result: PASS\n"), 5);
  const auto pieces = report_pieces(kScenarios, s);
  ASSERT_EQ(pieces.size(), 6U);
  EXPECT_EQ(pieces[3].kind, dbgrade::ReportPiece::Kind::kOutput);
  EXPECT_EQ(pieces[3].scenario, 2);
  EXPECT_EQ(pieces[4].kind, dbgrade::ReportPiece::Kind::kResult);
  EXPECT_EQ(pieces[4].text, ">>> Result: FAIL\n");
}

TEST(Report, ASubmissionNotBuiltSaysWhyAndScoresZero) {
  for (const Status status : {Status::kBuildFailed, Status::kMissingFiles}) {
    SubmissionResult s;
    s.status = status;
    s.runs.assign(2, RunResult{});
    const std::string text = report_text(report_pieces(kScenarios, s));
    EXPECT_EQ(text.rfind(">>> not built: ", 0), 0U) << text;
    EXPECT_NE(text.find("(build.log)\n>>> TOTAL POINTS: 0\n"), std::string::npos) << text;
  }
}

}  // namespace
