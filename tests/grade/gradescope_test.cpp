// results.json for Gradescope: the fields and types of its published
// format, one test per scenario with its report lines, the differential
// check as a test worth nothing, and an isolation statement that never
// claims a sandbox that was not there.
#include "report/gradescope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gradescope_format.h"
#include "sample_class.h"

namespace {

using dbgrade::ClassResults;
using dbgrade::ExploreResult;
using dbgrade::gradescope_json;
using dbgrade::GradescopeSettings;
using dbgrade::Isolation;
using dbgrade::isolation_text;
using dbgrade::SubmissionResult;
using nlohmann::json;

// Returns a reference into `results`, so the caller's ClassResults must outlive it; the tests keep
// it in a local variable. A name that is not there throws, which fails the test at the lookup.
// With duplicate names the first one is returned.
const SubmissionResult& named(const ClassResults& results, const std::string& name) {
  for (const SubmissionResult& s : results.submissions) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no submission " + name);
}

// A base that the tests copy and then change one setting at a time. The shifts give 1 GiB of
// memory (1024 << 20 bytes) and 1 MiB of output (1024 << 10 bytes).
GradescopeSettings sandboxed() {
  GradescopeSettings settings;
  settings.isolation.sandboxed = true;
  settings.isolation.uid = 65534;
  settings.isolation.user = "nobody";
  settings.isolation.limits.timeout_seconds = 10;
  settings.isolation.limits.memory_bytes = 1024ULL << 20U;
  settings.isolation.limits.output_bytes = 1024U << 10U;
  // A fraction below one half on purpose: rounding to the nearest second would give 4, so the 5
  // expected in the first test shows that a started second counts in full.
  settings.execution_seconds = 4.2;
  return settings;
}

TEST(Gradescope, OneTestPerScenarioWithItsReportLines) {
  const ClassResults results = dbgrade::sample::sample_class();
  const json doc = json::parse(gradescope_json(results, named(results, "carol"), sandboxed()));
  // Besides the field types this checks that the top score is the sum of the tests' scores, so the
  // tests below need only look at particular values.
  grade_test::expect_gradescope_format(doc, "visible");
  EXPECT_EQ(doc.at("execution_time"), 5);
  const json& tests = doc.at("tests");
  // An ASSERT, because the constant `tests` is indexed below, and nlohmann's operator[] on a
  // constant array does not check the index.
  ASSERT_EQ(tests.size(), results.scenarios.size());
  EXPECT_EQ(tests[0].at("name"), "create an empty table");
  EXPECT_EQ(tests[0].at("number"), "1");
  EXPECT_EQ(tests[0].at("status"), "passed");
  EXPECT_EQ(tests[0].at("max_score"), 5.0);
  // Index 7 is the eighth scenario, the join worth 15. A crash earns no part of the points, but
  // the line printed before it is kept ahead of the crash and result lines.
  EXPECT_EQ(tests[7].at("status"), "failed");
  EXPECT_EQ(tests[7].at("score"), 0.0);
  EXPECT_EQ(tests[7].at("output"),
            ">>> Test: simple join (15)\npartial line before the crash\n"
            ">>> crashed: signal 11 (SIGSEGV)\n>>> Result: FAIL\n");
  // With the sum checked by expect_gradescope_format, this ties three numbers together: the total
  // of the submission, the score of the document and the sum over its tests.
  EXPECT_EQ(doc.at("score"), named(results, "carol").total);
}

TEST(Gradescope, ANotBuiltSubmissionFailsEveryTestAndShowsTheCompiler) {
  const ClassResults results = dbgrade::sample::sample_class();
  // No scenario can run when the build fails, yet each still needs an entry, or the student would
  // see fewer tests than the class has.
  const json doc = json::parse(gradescope_json(results, named(results, "dave"), sandboxed()));
  grade_test::expect_gradescope_format(doc, "visible");
  EXPECT_EQ(doc.at("score"), 0.0);
  for (const json& t : doc.at("tests")) {
    EXPECT_EQ(t.at("status"), "failed");
    // The match is exact, so a test's output holds this one line and nothing of the compiler's
    // messages, which are looked for in the top-level output below.
    EXPECT_EQ(t.at("output"), ">>> not built: the submission does not compile (build.log)\n");
  }
  // The misspelt type is part of the text searched for: it is the source line that does not
  // compile. Correcting the spelling here would break the test.
  EXPECT_NE(doc.at("output").get<std::string>().find("strin copy = name;"), std::string::npos);
}

// A submission whose check found a difference at get("a", 0).
SubmissionResult differing(const ClassResults& results) {
  // Works on a copy, so the `results` passed in stay as they were and can be handed to
  // gradescope_json beside the changed submission.
  SubmissionResult s = named(results, "alice");
  s.explore.state = ExploreResult::State::kDiffers;
  s.explore.summary = R"(differs: t1.get("a", 0): expected returns "x", got throws)";
  s.explore.expected = "returns \"x\"";
  s.explore.got = "throws";
  // The last entry is the call that differed. At the detail kCall the output names it alone, as
  // "differs at: t1.get(\"a\", 0);", without the two calls that led up to it.
  s.explore.sequence = {"db_table t1;", "t1.add_column(\"a\");", "t1.get(\"a\", 0);"};
  s.explore.counterexample = "int main() {}\n";
  return s;
}

TEST(Gradescope, TheDifferentialCheckIsATestWorthNothingWithAVisibilityOfItsOwn) {
  ClassResults results = dbgrade::sample::sample_class();
  SubmissionResult s = named(results, "alice");
  // A default ExploreResult stands for a check with nothing to report: no test is added, and the
  // count stays that of the scenarios.
  s.explore = ExploreResult{};
  json doc = json::parse(gradescope_json(results, s, sandboxed()));
  EXPECT_EQ(doc.at("tests").size(), results.scenarios.size());

  s = differing(results);
  doc = json::parse(gradescope_json(results, s, sandboxed()));
  // By default the check is shown once grades are published, whatever the
  // scenarios' visibility.
  grade_test::expect_gradescope_format(doc, "visible", "after_published");
  // A reference into `doc`, valid only until `doc` is assigned again further down. The check comes
  // after the scenarios, which is why back() finds it.
  const json& check = doc.at("tests").back();
  EXPECT_EQ(check.at("name"), "differential check");
  EXPECT_EQ(check.at("number"), "12");
  // Worth nothing, the check can have the status "failed" and still leave the score alone: 100.0
  // is expected below, although a difference was found.
  EXPECT_EQ(check.at("max_score"), 0.0);
  EXPECT_EQ(check.at("status"), "failed");
  // The order is the summary, what was expected, what was got, a blank line, then the
  // counterexample program.
  EXPECT_EQ(check.at("output"),
            s.explore.summary + "\nexpected: returns \"x\"\ngot: throws\n\nint main() {}\n");
  EXPECT_EQ(doc.at("score"), 100.0);
  // The top-level output, shown as the results are, says nothing of it.
  EXPECT_EQ(doc.at("output").get<std::string>().find("\"x\""), std::string::npos);

  // Both visibilities are set to values other than those seen above, so neither can pass by being
  // a default. The helper expects "hidden" for the check's test and "after_due_date" everywhere
  // else.
  GradescopeSettings settings = sandboxed();
  settings.visibility = "after_due_date";
  settings.check_visibility = "hidden";
  doc = json::parse(gradescope_json(results, s, settings));
  grade_test::expect_gradescope_format(doc, "after_due_date", "hidden");
}

TEST(Gradescope, TheCheckShowsAsMuchOfADifferenceAsItsDetailSays) {
  using dbgrade::CheckDetail;
  const ClassResults results = dbgrade::sample::sample_class();
  const SubmissionResult s = differing(results);
  struct Case {
    CheckDetail detail;
    std::string output;
  };
  // From most to least told. kAll ends with the program that reproduces the difference, kCall
  // drops that and the summary, and kDiffers gives away neither the call nor the values. The kAll
  // text is the one the test before got without setting a detail.
  const std::vector<Case> cases = {
      {CheckDetail::kAll,
       s.explore.summary + "\nexpected: returns \"x\"\ngot: throws\n\nint main() {}\n"},
      {CheckDetail::kCall, "differs at: t1.get(\"a\", 0);\nexpected: returns \"x\"\ngot: throws\n"},
      {CheckDetail::kDiffers, "differs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    GradescopeSettings settings = sandboxed();
    settings.check_detail = c.detail;
    const json doc = json::parse(gradescope_json(results, s, settings));
    // The same text is asked for twice, once through the JSON and once from check_output directly,
    // so the two cannot drift apart.
    EXPECT_EQ(doc.at("tests").back().at("output"), c.output);
    EXPECT_EQ(dbgrade::check_output(s.explore, c.detail), c.output);
  }
  // No difference: every detail says so, with the counts.
  ExploreResult ok;
  ok.state = ExploreResult::State::kOk;
  ok.summary = "differential check: 10 calls in 1 sequence (seed 3), no difference";
  // The detail limits only what is told of a difference. With none found there is nothing to hold
  // back, so the three give the summary and a line end.
  for (const CheckDetail detail : {CheckDetail::kAll, CheckDetail::kCall, CheckDetail::kDiffers}) {
    EXPECT_EQ(dbgrade::check_output(ok, detail), ok.summary + "\n");
  }
}

TEST(Gradescope, BytesThatAreNotUtf8AreReplacedNotFatal) {
  const ClassResults results = dbgrade::sample::sample_class();
  for (const SubmissionResult& s : results.submissions) {
    // By default nlohmann's dump throws on a string that is not UTF-8, and an exception here would
    // fail the test. accept then checks the text without throwing, as a parser would read it.
    const std::string text = gradescope_json(results, s, sandboxed());
    EXPECT_TRUE(json::accept(text)) << s.name;
  }
}

TEST(Gradescope, ALongOutputIsCut) {
  ClassResults results = dbgrade::sample::sample_class();
  SubmissionResult s = named(results, "alice");
  // 1U << 20U is 1,048,576 bytes, sixteen times the 64 KiB limit. The first run is the first
  // test's output, read back below as tests[0].
  s.runs[0].output = std::string(1U << 20U, 'x');
  const json doc = json::parse(gradescope_json(results, s, sandboxed()));
  const std::string output = doc.at("tests")[0].at("output");
  // 64 KiB is 65,536 bytes, so the bound leaves 4,464 for the note about the cut and any lines
  // around the output.
  EXPECT_LT(output.size(), 70000U);
  EXPECT_NE(output.find("[... cut at 64 KiB ...]"), std::string::npos);
}

TEST(Isolation, SaysOneProcessInTheSingular) {
  Isolation isolation;
  isolation.limits.processes = 1;
  // The comma before and the " and " after pin the whole phrase: "1 processes and" would not
  // match. The other fields keep their defaults, as the sentence on limits does not need them.
  const std::string text = isolation_text(isolation);
  EXPECT_NE(text.find(", 1 process and "), std::string::npos) << text;
}

// One row of the table below, filled by position: a new field belongs at the end with a default,
// or the values of existing rows would shift. `says` and `never_says` are pieces of text, not
// whole sentences, so the wording between them may change freely.
struct IsolationCase {
  const char* label;
  bool sandboxed;
  const char* why_not;
  unsigned uid;
  const char* user;
  std::vector<std::string> says;
  std::vector<std::string> never_says;
  bool own_uids = false;
  // 0 stands for no control groups, which the text must admit: the row user_without_a_name leaves
  // this at 0 and expects "no control groups", while a row with 2 expects "cgroup v2".
  int cgroup_version = 0;
  bool network_filter = false;
  const char* autograder_root = "";
  // Paths that a box's uid could still enter, each with its reason. Left empty while
  // `autograder_root` is set, the text says that the files are closed.
  std::vector<std::string> autograder_open = {};
};

class IsolationText : public testing::TestWithParam<IsolationCase> {};

TEST_P(IsolationText, SaysWhatWasInForce) {
  const IsolationCase& c = GetParam();
  Isolation isolation;
  isolation.sandboxed = c.sandboxed;
  isolation.why_not = c.why_not;
  isolation.uid = c.uid;
  isolation.user = c.user;
  isolation.own_uids = c.own_uids;
  isolation.cgroup_version = c.cgroup_version;
  isolation.network_filter = c.network_filter;
  isolation.autograder_root = c.autograder_root;
  isolation.autograder_open = c.autograder_open;
  // These five limits must agree with kLimits below, which spells them out: 256 << 20 bytes is
  // "256 MiB", 64 << 10 bytes is "64 KiB". Wall-clock and CPU time are both 3, so only the words
  // after the number tell them apart.
  isolation.limits.timeout_seconds = 3;
  isolation.limits.cpu_seconds = 3;
  isolation.limits.processes = 16;
  isolation.limits.memory_bytes = 256ULL << 20U;
  isolation.limits.output_bytes = 64U << 10U;
  const std::string text = isolation_text(isolation);
  for (const std::string& s : c.says)
    EXPECT_NE(text.find(s), std::string::npos) << s << ": " << text;
  // The half that keeps the statement honest: a text that held both "NO SANDBOX" and "ran in a
  // bubblewrap sandbox" would satisfy `says` alone.
  for (const std::string& s : c.never_says) {
    EXPECT_EQ(text.find(s), std::string::npos) << s << ": " << text;
  }
}

const std::vector<std::string> kLimits = {"3 s of wall-clock time", "3 s of CPU time",
                                          "256 MiB of memory", "16 processes", "64 KiB of output"};

// Takes its argument by value and adds to that copy. The limits are thus expected in every row,
// sandboxed or not.
std::vector<std::string> with_limits(std::vector<std::string> says) {
  says.insert(says.end(), kLimits.begin(), kLimits.end());
  return says;
}

// The rows pair what was in force with what must not be claimed. Without a sandbox the text
// carries the reason, where one is given. The uid 0 reads "as root" only while the boxes have no
// uids of their own; with own_uids the sandboxed row expects "unprivileged uid of its own" and
// forbids "as root". The last two rows are opposites: filter on and files closed, then filter off
// and one path open, each forbidding the other's words.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsolationText,
    testing::Values(
        IsolationCase{"sandboxed_as_nobody",
                      true,
                      "",
                      65534,
                      "nobody",
                      with_limits({"ran in a bubblewrap sandbox",
                                   "unprivileged user nobody (uid "
                                   "65534)"}),
                      {"NO SANDBOX", "as root"}},
        IsolationCase{"refused_by_the_container",
                      false,
                      "bubblewrap cannot make a sandbox here (No permissions)",
                      65534,
                      "nobody",
                      with_limits({"NO SANDBOX", "No permissions", "nobody"}),
                      {"ran in a bubblewrap sandbox"}},
        IsolationCase{"turned_off_as_root",
                      false,
                      "--no-sandbox was given",
                      0,
                      "root",
                      with_limits({"NO SANDBOX", "--no-sandbox was given", "as root"}),
                      {"ran in a bubblewrap sandbox", "unprivileged"}},
        IsolationCase{
            "user_without_a_name",
            false,
            "",
            1234,
            "",
            with_limits({"NO SANDBOX", "unprivileged user uid 1234", "no control groups"}),
            {"ran in a bubblewrap sandbox"}},
        IsolationCase{"root_with_a_uid_and_a_group_per_box",
                      true,
                      "",
                      0,
                      "root",
                      with_limits({"ran in a bubblewrap sandbox", "unprivileged uid of its own",
                                   "cgroup v2"}),
                      {"NO SANDBOX", "as root", "no control groups"},
                      true,
                      2},
        IsolationCase{
            "refused_with_the_filter_and_the_files_closed",
            false,
            "bubblewrap cannot make a sandbox here (No permissions)",
            0,
            "root",
            with_limits({"NO SANDBOX", "with no network", "a seccomp filter refused every socket",
                         "own as TMPDIR and HOME", "files (/autograder/source, submission,",
                         "dbtable-grade) closed to their uids"}),
            {"NETWORK OPEN", "files OPEN"},
            true,
            1,
            true,
            "/autograder"},
        IsolationCase{"refused_with_the_files_open_and_no_filter",
                      false,
                      "--no-sandbox was given",
                      0,
                      "root",
                      with_limits({"NO SANDBOX", "WITH THE NETWORK OPEN",
                                   "the autograder's files OPEN to them (a box's uid "
                                   "could enter /autograder/source)"}),
                      {"with no network", "closed to their uids"},
                      true,
                      0,
                      false,
                      "/autograder",
                      {"/autograder/source"}}),
    [](const testing::TestParamInfo<IsolationCase>& info) {
      // The label becomes the end of the test's name, as in
      // Cases/IsolationText.SaysWhatWasInForce/turned_off_as_root. GoogleTest wants these unique
      // and made of letters, digits and underscores, so a label may hold no blanks or hyphens.
      return std::string(info.param.label);
    });

}  // namespace
