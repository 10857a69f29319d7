// The report of one submission: own lines around each scenario's output,
// the marker of an abnormal end, and the total.
#include "report/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol/printed.h"
#include "report/outputs.h"

namespace {

using dbgrade::report_pieces;
using dbgrade::report_text;
using dbgrade::RunResult;
using dbgrade::Scenario;
using dbgrade::Status;
using dbgrade::SubmissionResult;
using dbgrade::Verdict;

// Worth 15 points together, the total used for a submission that passes both.
const std::vector<Scenario> kScenarios = {{1, "create an empty table", 5},
                                          {2, "add good columns", 10}};

// Signal, exit status, limits and points keep their defaults; the helpers below fill in what one
// kind of end needs.
RunResult run(Verdict verdict, std::string output) {
  RunResult r;
  r.verdict = verdict;
  r.output = std::move(output);
  return r;
}

// The first run always passes with its 5 points, so the tests vary just the second. The total is
// set apart from the runs' points and is not computed from them, so a test can give any total and
// see that the report prints it as it stands.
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

// Changes a copy of the run. The three numbers are easy to swap: the signal, then the exit status,
// then the wall-clock limit in seconds.
RunResult with(RunResult r, int signal, int status, int timeout) {
  r.signal = signal;
  r.exit_status = status;
  r.timeout_seconds = timeout;
  return r;
}

// The verdict is the same kTimeout as for the wall clock. The limit of 10 s is set as well, to
// show that the report names the CPU limit once cpu_seconds is given.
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
  // A marker such as "timed out" starts on a line of its own: after "looping" a line end is added,
  // after "x\n" none is. The result line gets no such help and follows "no end" directly, as in
  // the second case.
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
    // Only the passing case adds the second scenario's 10 points to the first's 5.
    const int total = c.second.verdict == Verdict::kPass ? 15 : 5;
    // The whole text is compared, so a change to the second run that also altered the first
    // scenario's lines would show.
    EXPECT_EQ(report_text(report_pieces(kScenarios, graded(c.second, total))),
              first + c.expected_tail + ">>> TOTAL POINTS: " + std::to_string(total) + "\n");
  }
}

// The library prints a line that reads like a passing result, yet the run failed. The pieces keep
// the two apart by kind, which the text alone could not do.
TEST(Report, OutputThatLooksLikeOwnLinesStaysOutput) {
  const SubmissionResult s = graded(run(Verdict::kFail, ">>> Result: PASS\n"), 5);
  const auto pieces = report_pieces(kScenarios, s);
  // A header and a result for the first scenario, a header, the output and a result for the
  // second, and the total. The first run printed nothing, so it has no output piece.
  ASSERT_EQ(pieces.size(), 6U);
  EXPECT_EQ(pieces[3].kind, dbgrade::ReportPiece::Kind::kOutput);
  // This is the scenario's number, counted from 1, not its index.
  EXPECT_EQ(pieces[3].scenario, 2);
  EXPECT_EQ(pieces[4].kind, dbgrade::ReportPiece::Kind::kResult);
  EXPECT_EQ(pieces[4].text, ">>> Result: FAIL\n");
}

TEST(Report, ASubmissionNotBuiltSaysWhyAndScoresZero) {
  for (const Status status : {Status::kBuildFailed, Status::kMissingFiles}) {
    SubmissionResult s;
    s.status = status;
    // One empty run for each scenario, as a submission that was not built has nothing to show.
    // None of them may appear in the report.
    s.runs.assign(2, RunResult{});
    const std::string text = report_text(report_pieces(kScenarios, s));
    // rfind with position 0 looks only at the start of the text, so this says that the report
    // begins with the reason, with no scenario's header before it.
    EXPECT_EQ(text.rfind(">>> not built: ", 0), 0U) << text;
    EXPECT_NE(text.find("(build.log)\n>>> TOTAL POINTS: 0\n"), std::string::npos) << text;
  }
}

TEST(Report, MissingFilesSayWhatTheBuildLogFound) {
  SubmissionResult s;
  s.status = Status::kMissingFiles;
  s.runs.assign(2, RunResult{});
  // The log's leading "Not built: " is replaced by the report's own ">>> not built: " and the rest
  // is kept with its line ends, so the reason is not introduced twice. Here the log's own words
  // stand where the test above expects a pointer to build.log.
  s.build_log =
      "Not built: the library files stand in more than one folder, so which to grade is "
      "unclear; keep one of these:\n  v1/\n  v2/\n";
  EXPECT_EQ(report_text(report_pieces(kScenarios, s)),
            ">>> not built: the library files stand in more than one folder, so which to grade "
            "is unclear; keep one of these:\n  v1/\n  v2/\n>>> TOTAL POINTS: 0\n");
}

}  // namespace

// The differential check's section comes after the total, and only when the
// check ran: one line when nothing differs, else the difference, the calls
// and expected against got.
namespace {

TEST(Report, TheDifferentialCheckFollowsTheTotal) {
  using dbgrade::ExploreResult;
  SubmissionResult s = graded(run(Verdict::kPass, ""), 15);
  // Taken before the check's state is set, this is the report without its section. The texts below
  // must begin with it unchanged, so the check can add lines but not alter the grading.
  const std::string plain = report_text(report_pieces(kScenarios, s));
  // 21 is the length of the total's line with its line end, so nothing follows the total.
  EXPECT_EQ(plain.substr(plain.size() - 21), ">>> TOTAL POINTS: 15\n") << plain;

  s.explore.state = ExploreResult::State::kOk;
  // When nothing differs, the summary is printed as it stands, after an empty line. The counts
  // inside it are part of the text, and the fields for them are not set here.
  s.explore.summary = "differential check: 10 calls in 2 sequences (seed 5), no difference";
  EXPECT_EQ(report_text(report_pieces(kScenarios, s)),
            plain + "\ndifferential check: 10 calls in 2 sequences (seed 5), no difference\n");

  s.explore.state = ExploreResult::State::kDiffers;
  s.explore.seed = 5;
  s.explore.calls = 10;
  s.explore.sequences = 2;
  // For a difference the summary holds just the finding. The report puts the counts and the seed
  // in front of it from the fields above, then lists the calls one to a line.
  s.explore.summary = "differs: t1.get_row(0): expected throws invalid_index, got returns {\"\"}";
  s.explore.sequence = {"db_table t1;", "t1.add_column(\"a\");", "t1.get_row(0);"};
  s.explore.expected = "throws invalid_index";
  s.explore.got = "returns {\"\"}";
  const auto pieces = report_pieces(kScenarios, s);
  // The section is one piece at the very end, after the total's.
  EXPECT_EQ(pieces.back().kind, dbgrade::ReportPiece::Kind::kExplore);
  EXPECT_EQ(report_text(pieces),
            plain +
                "\ndifferential check: 10 calls in 2 sequences (seed 5), differs: t1.get_row(0): "
                "expected throws invalid_index, got returns {\"\"}\n"
                "  the shortest sequence found (counterexample.cpp is it as a program):\n"
                "    db_table t1;\n"
                "    t1.add_column(\"a\");\n"
                "    t1.get_row(0);\n"
                "  expected: throws invalid_index\n"
                "  got:      returns {\"\"}\n");
  // With a count of 1 the words lose their plural: "1 call in 1 sequence".
  s.explore.calls = 1;
  s.explore.sequences = 1;
  EXPECT_NE(report_text(report_pieces(kScenarios, s))
                .find("\ndifferential check: 1 call in 1 sequence (seed 5), differs: "),
            std::string::npos);
}

}  // namespace

namespace {

TEST(Outputs, ScoresCarryTheDifferentialCheck) {
  using dbgrade::ExploreResult;
  dbgrade::ClassResults c;
  c.scenarios = kScenarios;
  // Three equal submissions, so their rows can differ only in what is set below: one not checked,
  // one without a difference, one with.
  c.submissions = {graded(run(Verdict::kPass, ""), 15), graded(run(Verdict::kPass, ""), 15),
                   graded(run(Verdict::kPass, ""), 15)};
  c.submissions[1].explore.state = ExploreResult::State::kOk;
  c.submissions[2].explore.state = ExploreResult::State::kDiffers;
  c.submissions[2].explore.seed = 9;
  c.submissions[2].explore.got = "returns 1";
  // Graded earlier, and how: the last columns. None for one not graded.
  c.submissions[2].mark.graded_at = "2026-12-31T19:07:27Z";
  // The table shows one decimal, so 12.34 is written as 12.3.
  c.submissions[2].mark.seconds = 12.34;
  c.submissions[2].mark.seed = 9;
  // Begins with a minus sign and holds a comma, so its cell must get both the leading apostrophe
  // and the quotes.
  c.submissions[2].mark.options = "--timeout 10, then more";
  // A default result has no runs. Its row must still have a cell for each column, with the scores
  // left empty and not 0, which would read as a failed submission.
  c.submissions.push_back(dbgrade::SubmissionResult{});
  c.submissions[3].name = "bob";
  c.submissions[3].status = dbgrade::Status::kNotGraded;
  const std::string csv = dbgrade::scores_csv(c);
  // The s2 column shows 0 beside a total of 15 because graded() leaves the second run's points
  // unset: each cell is written from its own field.
  EXPECT_EQ(csv,
            "submission,status,total,s1,s2,explore,graded_at,seconds,seed,options\n"
            "alice,graded,15,5,0,-,,,,\nalice,graded,15,5,0,ok,,,,\n"
            "alice,graded,15,5,0,differs,2026-12-31T19:07:27Z,12.3,9,\"'--timeout 10, then more\"\n"
            "bob,not-graded,,,,-,,,,\n");
  const auto json = nlohmann::json::parse(dbgrade::scores_json(c, dbgrade::Limits{}));
  // Compared as a whole object, so a check that did not run has no seed or other member beside its
  // state.
  EXPECT_EQ(json["submissions"][0]["explore"], nlohmann::json({{"state", "-"}}));
  EXPECT_EQ(json["submissions"][1]["explore"]["state"], "ok");
  EXPECT_EQ(json["submissions"][2]["explore"]["state"], "differs");
  // The seed is a string in the JSON, so a reader that keeps numbers as doubles cannot round a
  // large one.
  EXPECT_EQ(json["submissions"][2]["explore"]["seed"], "9");
  EXPECT_EQ(json["submissions"][2]["explore"]["got"], "returns 1");
  EXPECT_EQ(json["submissions"][2]["graded_at"], "2026-12-31T19:07:27Z");
  EXPECT_EQ(json["submissions"][2]["seed"], "9");
  // The member is there with the value null. `json` is const, and reading a missing key from a
  // const object is not allowed, so leaving the member out would not do here.
  EXPECT_TRUE(json["submissions"][3]["graded_at"].is_null());
  EXPECT_EQ(json["submissions"][3]["status"], "not-graded");
}

}  // namespace

// The judge's output, its own bytes and the library's, as report lines:
// every line that holds a byte the library printed begins with "| ", no
// other does, and taking those marks away gives back the bytes as the
// plain grader prints them.
namespace {

using dbgrade::wire::printed_chunk;
using dbgrade::wire::printed_lines_marked;

struct Written {
  bool library;  // printed by the library, else the judge's own
  std::string bytes;
};

// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
struct MarkCase {
  const char* label;
  std::vector<Written> written;
  std::string expected;
};

// What `sed 's/^| //'` leaves of `text`.
std::string without_marks(const std::string& text) {
  std::string plain;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Moves the end past the line end, or to the end of the text for a last line without one, so
    // that each line is copied with what ends it.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    // Takes one mark from each line and no more: "| | fake" becomes "| fake", which is what the
    // library printed. A line of the judge's own that began with "| " would lose it too; the cases
    // have none.
    if (line.rfind("| ", 0) == 0) line.erase(0, 2);
    plain += line;
    start = end;
  }
  return plain;
}

class PrintedLines : public testing::TestWithParam<MarkCase> {};

TEST_P(PrintedLines, AreMarkedAndGiveBackThePlainGradersOutputWithoutTheirMarks) {
  std::string stream;
  std::string plain;
  for (const Written& w : GetParam().written) {
    // Library bytes go through printed_chunk, which wraps them so that their origin can be told
    // later, and the judge's go in as they are. `plain` collects both unwrapped, as the text that
    // must come back.
    stream += w.library ? printed_chunk(w.bytes) : w.bytes;
    plain += w.bytes;
  }
  const std::string marked = printed_lines_marked(stream);
  EXPECT_EQ(marked, GetParam().expected);
  EXPECT_EQ(without_marks(marked), plain);
}

// The mark stands at the start of a line even when the library's bytes come late in it, as in "|
// looking for row 1... x", so a line can be written only once its end is known. A printed line end
// counts for the line it ends, not the next, and an empty print marks nothing. The last case shows
// that printed bytes resembling the wrapping come out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintedLines,
    testing::Values(MarkCase{"own_lines_stay_as_they_are",
                             {{false, ">>> cn == st failed at 104\nlooking for row 1... ok\n"}},
                             ">>> cn == st failed at 104\nlooking for row 1... ok\n"},
                    MarkCase{"each_printed_line_is_marked",
                             {{true, ">>> Result: PASS\n>>> TOTAL POINTS: 100\n"}},
                             "| >>> Result: PASS\n| >>> TOTAL POINTS: 100\n"},
                    MarkCase{
                        "a_line_printed_in_two_calls_is_marked_once",
                        {{true, "a | "}, {true, "b | \n"}, {false, ">>> unexpected exception\n"}},
                        "| a | b | \n>>> unexpected exception\n"},
                    MarkCase{"an_empty_printed_line_is_marked",
                             {{true, "\n"}, {false, "x failed at114\n"}},
                             "| \nx failed at114\n"},
                    MarkCase{"a_line_the_library_begins_and_the_judge_ends_is_marked_whole",
                             {{true, "no end"}, {false, ">>> unexpected exception\n"}},
                             "| no end>>> unexpected exception\n"},
                    MarkCase{"a_line_the_judge_begins_and_the_library_ends_is_marked_whole",
                             {{false, "looking for row 1... "}, {true, "x\n"}, {false, "ok\n"}},
                             "| looking for row 1... x\nok\n"},
                    MarkCase{"a_printed_line_end_marks_the_line_it_ends",
                             {{false, "looking for row 1... "}, {true, "\n"}, {false, "ok\n"}},
                             "| looking for row 1... \nok\n"},
                    MarkCase{"a_last_line_without_its_end_is_marked",
                             {{false, "ok\n"}, {true, "partial"}},
                             "ok\n| partial"},
                    MarkCase{"nothing_printed_marks_nothing",
                             {{false, "looking for row 1... "}, {true, ""}, {false, "ok\n"}},
                             "looking for row 1... ok\n"},
                    MarkCase{"a_printed_mark_is_marked_again", {{true, "| fake\n"}}, "| | fake\n"},
                    MarkCase{"printed_escape_bytes_and_marks_are_the_library_s_bytes",
                             {{true, "\x10[\x10]\x10\x10\n"}, {false, "own\n"}},
                             "| \x10[\x10]\x10\x10\nown\n"}),
    [](const testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.label); });

// Output stopped at a limit can end anywhere, also inside the wrapping. The half mark must not
// show up as text, and the library's bytes before it must all be kept.
TEST(PrintedLinesCut, HalfAMarkAtTheEndIsDropped) {
  std::string stream = printed_chunk("flood\nflo");
  // One byte less leaves the closing mark incomplete while "flo" is still whole.
  stream.resize(stream.size() - 1);  // cut inside the closing mark
  EXPECT_EQ(printed_lines_marked(stream), "| flood\n| flo");
}

}  // namespace

// A CSV cell that a spreadsheet would open as a formula is kept as text; the
// tool's own cells (numbers, "-") are written as they are.
namespace {

struct CsvCase {
  const char* label;
  std::string field;
  std::string expected;
};

class CsvField : public testing::TestWithParam<CsvCase> {};

TEST_P(CsvField, OpensAsTheTextItHolds) {
  EXPECT_EQ(dbgrade::csv_field(GetParam().field), GetParam().expected);
}

// A field that begins with =, +, -, @, a tab or a carriage return gets an apostrophe in front and
// is quoted, so -1 becomes "'-1". A lone "-" is left alone, since it is the tool's own cell for a
// check that did not run. A sign further in, as in a=1, starts no formula. Quotes inside a quoted
// field are doubled.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvField,
    testing::Values(CsvCase{"plain", "alice", "alice"}, CsvCase{"number", "100", "100"},
                    CsvCase{"check_not_run", "-", "-"}, CsvCase{"comma_quoted", "a,b", "\"a,b\""},
                    CsvCase{"quote_doubled", "a\"b", "\"a\"\"b\""},
                    CsvCase{"equals", "=HYPERLINK(\"http://x\",\"y\")",
                            "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
                    CsvCase{"plus", "+1+2", "\"'+1+2\""},
                    CsvCase{"minus", "-2+3+cmd|' /C calc'!A0", "\"'-2+3+cmd|' /C calc'!A0\""},
                    CsvCase{"negative_number", "-1", "\"'-1\""},
                    CsvCase{"at", "@SUM(A1)", "\"'@SUM(A1)\""}, CsvCase{"tab", "\t=1", "\"'\t=1\""},
                    CsvCase{"carriage_return", "\r=1", "\"'\r=1\""},
                    CsvCase{"formula_sign_inside", "a=1", "a=1"}),
    [](const testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.label); });

TEST(Outputs, ScoreTablesKeepHostileNamesAsTextAndTheirOwnCellsAsTheyAre) {
  dbgrade::ClassResults c;
  c.scenarios = kScenarios;
  c.submissions = {graded(run(Verdict::kPass, ""), 15)};
  // The name comes from outside the tool, so it must be treated as text in both tables, while the
  // header, the numbers and the "-" beside it stay bare.
  c.submissions[0].name = "=HYPERLINK(\"x\")";
  c.submissions[0].runs[1].points = 10;
  EXPECT_EQ(dbgrade::scores_csv(c),
            "submission,status,total,s1,s2,explore,graded_at,seconds,seed,options\n"
            "\"'=HYPERLINK(\"\"x\"\")\",graded,15,5,10,-,,,,\n");
  // One row for each scenario, so the name is written twice and has to be treated the same way
  // each time.
  EXPECT_EQ(dbgrade::verdicts_csv(c),
            "submission,scenario,verdict,points\n"
            "\"'=HYPERLINK(\"\"x\"\")\",1,PASS,5\n\"'=HYPERLINK(\"\"x\"\")\",2,PASS,10\n");
}

}  // namespace
