// A differential check without a verdict, one that the time cap stopped or
// that the grader failed to carry out, is never shown as "ok" or as a pass:
// each output says which it was. The seed is in every output, in JSON as a
// string that no reader rounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pages/pages.h"
#include "report/gradescope.h"
#include "report/junit.h"
#include "report/outputs.h"
#include "report/report.h"

namespace {

using dbgrade::ClassResults;
using dbgrade::ExploreResult;
using dbgrade::RunResult;
using dbgrade::SubmissionResult;
using dbgrade::Verdict;

// Above 2^53: a double would lose its last digits.
constexpr uint64_t kSeed = std::numeric_limits<uint64_t>::max();
const std::string kSeedText = "18446744073709551615";

ClassResults one_checked(ExploreResult::State state, const std::string& summary) {
  ClassResults c;
  c.scenarios = {{1, "create an empty table", 5}};
  SubmissionResult s;
  s.name = "erin";
  s.path = "/class/erin";
  RunResult pass;
  pass.verdict = Verdict::kPass;
  pass.points = 5;
  s.runs = {pass};
  s.total = 5;
  s.explore.state = state;
  s.explore.seed = kSeed;
  s.explore.calls = 1;
  s.explore.sequences = 1;
  s.explore.summary = summary;
  if (state == ExploreResult::State::kError) s.explore.error = "cannot start the host";
  c.submissions = {s};
  return c;
}

struct StateCase {
  const char* label;
  ExploreResult::State state;
  const char* name;        // in scores.csv, scores.json and the class page
  const char* junit_type;  // of the JUnit <error>
  const char* summary;
};

const std::vector<StateCase> kNoVerdict = {
    {"stopped by the cap", ExploreResult::State::kUnfinished, "unfinished", "UNFINISHED",
     "differential check: unfinished: stopped by the cap of 0.001 s after 1 call in 1 sequence "
     "(seed 18446744073709551615) of 1500"},
    {"the grader's error", ExploreResult::State::kError, "error", "ERROR",
     "differential check: grading error after 1 call in 1 sequence (seed 18446744073709551615): "
     "cannot start the host"},
};

TEST(CheckOutputs, ACheckWithoutAVerdictIsSaidSoInEveryOutput) {
  for (const StateCase& c : kNoVerdict) {
    SCOPED_TRACE(c.label);
    const ClassResults results = one_checked(c.state, c.summary);
    const SubmissionResult& s = results.submissions.front();

    const std::string report = dbgrade::report_text(dbgrade::report_pieces(results.scenarios, s));
    EXPECT_EQ(report.substr(report.rfind(">>> TOTAL")),
              ">>> TOTAL POINTS: 5\n\n" + std::string(c.summary) + "\n");

    const std::string csv = dbgrade::scores_csv(results);
    EXPECT_NE(csv.find(",5," + std::string(c.name) + ","), std::string::npos) << csv;

    const auto json = nlohmann::json::parse(dbgrade::scores_json(results, dbgrade::Limits{}));
    const auto& explore = json["submissions"][0]["explore"];
    EXPECT_EQ(explore["state"], c.name);
    EXPECT_EQ(explore["summary"], c.summary);
    EXPECT_EQ(explore.contains("error"), c.state == ExploreResult::State::kError);

    const std::string index = dbgrade::index_page(results, "n");
    EXPECT_EQ(index.find(">ok<"), std::string::npos);
    EXPECT_NE(index.find("<td class=\"check-" + std::string(c.name) + "\""), std::string::npos);
    std::string figure = "<dd>0 of 1 differ, ";
    figure += c.state == ExploreResult::State::kError ? "1 grading error" : "1 unfinished";
    figure += " (seed " + kSeedText + ")</dd>";
    EXPECT_NE(index.find(figure), std::string::npos) << index;
    const std::string page = dbgrade::report_page(results, s, "n");
    EXPECT_NE(page.find(c.name), std::string::npos);
    EXPECT_EQ(page.find("counterexample.cpp"), std::string::npos);

    const std::string junit = dbgrade::junit_xml(results);
    EXPECT_NE(junit.find("<error message=\"" + std::string(c.summary) + "\" type=\"" +
                         c.junit_type + "\">"),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("errors=\"1\""), std::string::npos) << junit;

    const auto gradescope =
        nlohmann::json::parse(dbgrade::gradescope_json(results, s, dbgrade::GradescopeSettings{}));
    const auto& check = gradescope["tests"].back();
    EXPECT_EQ(check["name"], "differential check");
    EXPECT_EQ(check["status"], "failed");
    EXPECT_EQ(check["extra_data"]["explore_state"], c.name);
  }
}

TEST(CheckOutputs, TheGradersErrorIsFlaggedUnderTheSummaryLikeARunsError) {
  const ClassResults error = one_checked(ExploreResult::State::kError, kNoVerdict[1].summary);
  EXPECT_EQ(dbgrade::check_error_count(error), 1);
  EXPECT_EQ(dbgrade::error_count(error), 0);
  EXPECT_NE(dbgrade::summary_table(error).find(
                "ERROR: the grader failed to carry out the differential check of 1 submission "),
            std::string::npos)
      << dbgrade::summary_table(error);
  const ClassResults unfinished =
      one_checked(ExploreResult::State::kUnfinished, kNoVerdict[0].summary);
  EXPECT_EQ(dbgrade::check_error_count(unfinished), 0);
  EXPECT_EQ(dbgrade::summary_table(unfinished).find("ERROR"), std::string::npos);
}

TEST(CheckOutputs, TheSeedIsWholeInEveryOutput) {
  for (const ExploreResult::State state :
       {ExploreResult::State::kOk, ExploreResult::State::kDiffers,
        ExploreResult::State::kUnfinished, ExploreResult::State::kError}) {
    const ClassResults results = one_checked(
        state, "differential check: 1 call in 1 sequence (seed " + kSeedText + "), no difference");
    const SubmissionResult& s = results.submissions.front();
    const auto json = nlohmann::json::parse(dbgrade::scores_json(results, dbgrade::Limits{}));
    EXPECT_EQ(json["submissions"][0]["explore"]["seed"], kSeedText);
    const auto gradescope =
        nlohmann::json::parse(dbgrade::gradescope_json(results, s, dbgrade::GradescopeSettings{}));
    EXPECT_EQ(gradescope["tests"].back()["extra_data"]["explore_seed"], kSeedText);
    EXPECT_NE(dbgrade::junit_xml(results).find("<property name=\"explore_seed\" value=\"" +
                                               kSeedText + "\"/>"),
              std::string::npos);
    EXPECT_NE(dbgrade::index_page(results, "n").find("(seed " + kSeedText + ")"),
              std::string::npos);
  }
  // The report's line of a difference states it too.
  ClassResults differs = one_checked(ExploreResult::State::kDiffers, "differs: x");
  EXPECT_NE(dbgrade::explore_section(differs.submissions.front().explore)
                .find("1 call in 1 sequence (seed " + kSeedText + "), differs: x"),
            std::string::npos);
}

}  // namespace
