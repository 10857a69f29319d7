// Faults grouped across a class, from the records alone: which differences
// are one fault and which are two, the group's representative and sentence,
// the scenarios' failures by the check that failed, and the three places
// that show them (faults.csv, scores.json and the class page), with hostile
// names kept as text.
#include "report/fault_groups.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "pages/pages.h"
#include "report/outputs.h"

namespace {

using dbgrade::ClassResults;
using dbgrade::ExploreResult;
using dbgrade::RunResult;
using dbgrade::SubmissionResult;
using dbgrade::Verdict;

// Checks that equal faults across a class's submissions fall into one group and that the groups
// reach the CSV, JSON and HTML reports intact. differing() makes one submission whose differential
// check failed; made_up_class() joins four of those with a correct one and adds scenario runs. The
// tests pass these records straight to the grouping and output functions, so no submission is
// compiled or run. Expected members such as {0, 1} are positions in r.submissions, so the order of
// the push_back calls matters. The name below mixes markup, a comma and quotes, which HTML and CSV
// escape differently.
constexpr const char* kHostile = "<b>x</b>,\"=1+1\"";

// The counterexample text carries the name, so a test can tell whose program a group chose to
// show.
SubmissionResult differing(const std::string& name, std::vector<std::string> sequence,
                           const std::string& expected, const std::string& got) {
  SubmissionResult s;
  s.name = name;
  s.explore.state = ExploreResult::State::kDiffers;
  s.explore.sequence = std::move(sequence);
  s.explore.expected = expected;
  s.explore.got = got;
  s.explore.counterexample = "// the program of " + name + "\n";
  return s;
}

// Four submissions, three faults: a and b drop a join's repeated row (b
// after the same calls on other names), c after a setup of other calls,
// d's get_row answers differently. e has none.
ClassResults made_up_class() {
  ClassResults r;
  r.scenarios = {{1, "one", 50}, {2, "two", 50}};
  const std::string drop = "t3.get(\"a\", 1);";
  r.submissions.push_back(differing("a",
                                    {"db_table t1;", "t1.add_column(\"a\");", "t1.add_row();",
                                     "t1.add_row();", "db_table t3 = t1.join(t1, \"a=a\");", drop},
                                    "returns \"\"", "throws invalid_index"));
  r.submissions.push_back(differing(kHostile,
                                    {"db_table t1;", "t1.add_column(\"b\");", "t1.add_row();",
                                     "t1.add_row();", "db_table t3 = t1.join(t1, \"b=b\");", drop},
                                    "returns \"\"", "throws invalid_index"));
  r.submissions.push_back(differing("c",
                                    {"db_table t1;", "t1.add_column(\"a\");", "db_table t2 = t1;",
                                     "db_table t3 = t2.join(t1, \"a=a\");", drop},
                                    "returns \"\"", "throws invalid_index"));
  r.submissions.push_back(
      differing("d", {"db_table t1;", "t1.get_row(0);"}, "throws invalid_index", "returns {}"));
  SubmissionResult e;
  e.name = "e";
  e.explore.state = ExploreResult::State::kOk;
  r.submissions.push_back(e);
  for (SubmissionResult& s : r.submissions) {
    // runs[k] belongs to scenarios[k], so both have two entries, and the resize has to come before
    // the runs[1] assignments below.
    s.runs.resize(2);
    s.runs[0].verdict = Verdict::kPass;
    s.runs[1].verdict = Verdict::kPass;
  }
  const auto fail = [](const std::string& output) {
    RunResult run;
    run.verdict = Verdict::kFail;
    run.output = output;
    return run;
  };
  // A line the library printed, however it reads, is never the check.
  r.submissions[0].runs[1] =
      fail("| >>> 1 == 2 failed at 7\n>>> 2 == t.row_count() failed at 121\n");
  r.submissions[1].runs[1] = fail(">>> 2 == t.row_count() failed at 121\n");
  // Here the check spans two lines: the one with >>> says what was expected, and the next holds
  // the call and a number stuck to the word "at". The group takes the second line and still reads
  // 109.
  r.submissions[2].runs[1] = fail(">>> expected exception\nt.add_column(\"a\") failed at109\n");
  r.submissions[3].runs[1].verdict = Verdict::kCrash;
  r.submissions[3].runs[1].signal = 11;
  return r;
}

TEST(FaultGroups, OneFaultIsTheCheckedCallItsAnswersAndTheKindsOfCallBefore) {
  const ClassResults r = made_up_class();
  const auto groups = dbgrade::fault_groups(r);
  ASSERT_EQ(groups.size(), 3U);
  EXPECT_EQ(groups[0].members, (std::vector<size_t>{0, 1})) << "the largest group first";
  EXPECT_EQ(groups[0].representative, 0U) << "the first of equal counterexamples is shown";
  EXPECT_EQ(groups[0].key.operation, "get");
  // Worked from a's sequence: db_table t1 gives new, the two add_row calls in a row fold into
  // add_row*2, the join follows, and the final get is left out because it is the operation. Column
  // names do not count, so the second submission's "b=b" gives the same text.
  EXPECT_EQ(groups[0].key.setup, "new add_column add_row*2 join");
  EXPECT_EQ(groups[0].explanation,
            "t3.get(\"a\", 1) throws invalid_index, where it should return \"\".");
  EXPECT_EQ(groups[1].members, (std::vector<size_t>{2})) << "a copy before the join: another fault";
  EXPECT_EQ(groups[1].key.setup, "new add_column copy join");
  // c and d are groups of one each, and such ties stay in the order of the submissions.
  EXPECT_EQ(groups[2].members, (std::vector<size_t>{3}));
  EXPECT_EQ(groups[2].explanation,
            "t1.get_row(0) returns {}, where it should throw invalid_index.");
}

// A run's length is the fault's: a cap after three writes is not one after
// four.
TEST(FaultGroups, ARunOfOtherLengthIsAnotherSetup) {
  ClassResults r;
  for (const size_t writes : {3U, 4U, 3U}) {
    std::vector<std::string> sequence = {"db_table t1;", "t1.add_column(\"a\");", "t1.add_row();"};
    for (size_t i = 0; i < writes; ++i) sequence.emplace_back(R"(t1.set("a", 0, "x");)");
    sequence.emplace_back("t1.get(\"a\", 0);");
    // The name comes from the size before the push, giving w0, w1 and w2; w0 and w2 make three
    // writes each, hence members {0, 2} in the larger group.
    r.submissions.push_back(differing("w" + std::to_string(r.submissions.size()), sequence,
                                      "returns \"x\"", "returns \"\""));
  }
  const auto groups = dbgrade::fault_groups(r);
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0].members, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(groups[0].key.setup, "new add_column add_row set*3");
  EXPECT_EQ(groups[1].key.setup, "new add_column add_row set*4");
}

TEST(FaultGroups, ACallThatThrowsBeforeTheCheckedOneIsAnotherSetup) {
  ClassResults r;
  r.submissions.push_back(
      differing("x", {"db_table t1;", "t1.add_column(\"\");", "t1.exist_column(\"\");"},
                "returns false", "returns true"));
  r.submissions.push_back(differing(
      "y",
      {"db_table t1;",
       "try { t1.add_column(\"\"); } catch (const invalid_column_name&) {}  // throws here too",
       "t1.exist_column(\"\");"},
      "returns false", "returns true"));
  const auto groups = dbgrade::fault_groups(r);
  ASSERT_EQ(groups.size(), 2U);
  // Both sequences make the same calls with the same answers; the try block around y's add_column
  // is what adds the exclamation mark.
  EXPECT_EQ(groups[1].key.setup, "new add_column!");
}

TEST(ScenarioFailures, AreGroupedByTheJudgesOwnFailureLine) {
  const ClassResults r = made_up_class();
  const auto groups = dbgrade::scenario_failure_groups(r);
  ASSERT_EQ(groups.size(), 3U);
  EXPECT_EQ(groups[0].scenario, 2);
  EXPECT_EQ(groups[0].check, ">>> 2 == t.row_count() failed at 121");
  EXPECT_EQ(groups[0].line, 121);
  EXPECT_EQ(groups[0].members, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(groups[1].check, "t.add_column(\"a\") failed at109");
  EXPECT_EQ(groups[1].line, 109);
  EXPECT_EQ(groups[2].check, "crashed (signal 11)");
  // 0 stands for no line, since a crash has none; the JSON output turns it into null.
  EXPECT_EQ(groups[2].line, 0);
}

TEST(FaultGroups, FaultsCsvHasARowPerMemberWithHostileNamesQuoted) {
  const std::string csv = dbgrade::faults_csv(made_up_class());
  EXPECT_EQ(csv.rfind("kind,group,scenario,count,submission,check,expected,got,explanation,"
                      "counterexample\n",
                      0),
            0U);
  // The fields are group 1, no scenario, 2 members, submission a. Quotes inside a quoted field are
  // doubled, so the expected answer ends in five: four for its two quotes and one that closes the
  // field.
  EXPECT_NE(
      csv.find("check,1,,2,a,\"t3.get(\"\"a\"\", 1)\",\"returns \"\"\"\"\",throws invalid_index,"),
      std::string::npos)
      << csv;
  EXPECT_NE(csv.find("check,1,,2,\"<b>x</b>,\"\"=1+1\"\"\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",a/counterexample.cpp\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("scenario,3,2,1,d,crashed (signal 11),,,,\n"), std::string::npos) << csv;
}

TEST(FaultGroups, ScoresJsonAndTheClassPageShowEachGroup) {
  const ClassResults r = made_up_class();
  const auto doc = nlohmann::json::parse(dbgrade::scores_json(r, dbgrade::Limits{}));
  ASSERT_EQ(doc.at("fault_groups").size(), 3U);
  const auto& first = doc.at("fault_groups").at(0);
  EXPECT_EQ(first.at("count"), 2);
  // Braces around two plain strings make a JSON array, not an object with one key.
  EXPECT_EQ(first.at("submissions"), (nlohmann::json{"a", kHostile}));
  EXPECT_EQ(first.at("representative"), "a");
  EXPECT_EQ(first.at("counterexample"), "// the program of a\n");
  EXPECT_EQ(doc.at("scenario_failures").at(0).at("line"), 121);
  EXPECT_TRUE(doc.at("scenario_failures").at(2).at("line").is_null());

  const std::string page = dbgrade::index_page(r, "0123456789abcdef0123456789abcdef");
  const size_t section = page.find("What the class got wrong");
  ASSERT_NE(section, std::string::npos);
  // This searches the page from its start, since the name may also appear outside the section; the
  // searches below begin at the section heading.
  EXPECT_EQ(page.find("<b>x</b>"), std::string::npos) << "a name is text, never markup";
  EXPECT_NE(page.find("&lt;b&gt;x&lt;/b&gt;", section), std::string::npos);
  EXPECT_NE(page.find("t3.get(&quot;a&quot;, 1) throws invalid_index, where it should return "
                      "&quot;&quot;.",
                      section),
            std::string::npos);
  EXPECT_NE(page.find("<code>&gt;&gt;&gt; 2 == t.row_count() failed at 121</code>", section),
            std::string::npos);
}

}  // namespace
