// The course's policy: the check's points in every total, what a student
// sees now of a check and of scenarios held back (hidden, after_due_date,
// after_published, with and without --publish), and no seed in anything a
// student reads.
#include "model/policy.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pages/pages.h"
#include "report/feedback.h"
#include "report/gradebook.h"
#include "report/gradescope.h"
#include "report/outputs.h"
#include "report/report.h"
#include "sample_class.h"

namespace {

using dbgrade::ClassResults;
using dbgrade::ExploreResult;
using dbgrade::FeedbackFile;
using dbgrade::StudentView;
using dbgrade::SubmissionResult;
using dbgrade::Verdict;
using nlohmann::json;

constexpr uint64_t kSeed = 9876543210123;

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

std::map<std::string, std::string> files_of(const std::vector<FeedbackFile>& files) {
  std::map<std::string, std::string> out;
  for (const FeedbackFile& f : files) out[f.name] = f.content;
  return out;
}

// The sample class with its more complex join worth 10 (the scenarios 90
// together) and the check worth 10; every total as grading gives it.
// The sample class as graded, with scenario 9 at its 20 points and no points
// for the check.
const ClassResults& graded_class() {
  static const ClassResults c = dbgrade::sample::sample_class();
  return c;
}

ClassResults course_class() {
  ClassResults c = graded_class();
  c.scenarios[8].points = 10;
  c.course.file = "course.toml";
  c.course.check_points = 10;
  for (SubmissionResult& s : c.submissions) {
    dbgrade::apply_points(c.scenarios, c.course, s);
    // The seed as the check states it, in every place it does.
    s.explore.seed = kSeed;
    if (s.explore.state == ExploreResult::State::kOk) {
      s.explore.summary = "differential check: 31416 calls in 900 sequences (seed " +
                          std::to_string(kSeed) + "), no difference";
    }
    if (s.explore.state == ExploreResult::State::kDiffers) {
      s.explore.counterexample = "// Found by dbtable-grade's differential check (seed " +
                                 std::to_string(kSeed) + ").\nint main() { return 1; }\n";
    }
  }
  return c;
}

const SubmissionResult& named(const ClassResults& c, const std::string& name) {
  for (const SubmissionResult& s : c.submissions) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no submission " + name);
}

TEST(PolicyTotals, EarnedPointsFollowTheCoursesPointsNotThoseGradedUnder) {
  const ClassResults c = course_class();
  // Every scenario passed, no difference; graded when scenario 9 was worth 20.
  const SubmissionResult& graded = named(graded_class(), "alice");
  EXPECT_EQ(graded.runs[8].points, 20);
  EXPECT_EQ(dbgrade::earned_points(c.scenarios, c.course, graded), 100);
  const SubmissionResult& alice = named(c, "alice");
  EXPECT_EQ(alice.runs[8].points, 10);
  EXPECT_EQ(alice.total, 100);
  EXPECT_EQ(dbgrade::possible_points(c), 100);
  // A difference costs the check's points; a build failure earns nothing.
  EXPECT_EQ(dbgrade::earned_points(c.scenarios, c.course, named(c, "bob")), 90 - 10 - 5 - 5 - 10);
  EXPECT_EQ(dbgrade::earned_points(c.scenarios, c.course, named(c, "dave")), 0);
}

TEST(PolicyTotals, EveryOutputCountsTheChecksPoints) {
  const ClassResults c = course_class();
  const SubmissionResult& alice = named(c, "alice");
  dbgrade::RosterEntry student;
  student.submission = "alice";
  student.student = "1001";
  student.name = "Alice";
  const std::vector<dbgrade::RosterEntry> roster = {student};
  dbgrade::GradescopeSettings shown;
  shown.check_visibility = "visible";
  const json gradescope = json::parse(dbgrade::gradescope_json(c, alice, shown));
  const auto feedback = files_of(dbgrade::feedback_files(c, alice, {}));
  struct Case {
    const char* output;
    std::string text;
    std::string holds;
  };
  const std::vector<Case> cases = {
      {"index.html's lede", dbgrade::index_page(c, "n"), "worth 100 points"},
      {"index.html's histogram", dbgrade::index_page(c, "n"), "from 0 to 100"},
      {"report.html", dbgrade::report_page(c, alice, "n"), " of 100 points"},
      {"report.txt", dbgrade::report_text(dbgrade::report_pieces(c.scenarios, alice)),
       ">>> TOTAL POINTS: 100\n"},
      {"scores.csv", dbgrade::scores_csv(c), "\nalice,graded,100,5,10,5,5,10,5,5,15,10,"},
      {"gradebook.csv",
       dbgrade::gradebook(c, roster, dbgrade::GradebookLayout::kCanvas, "dbtable").csv,
       "Alice,1001,,,,100\n"},
      {"results.json's score", gradescope.at("score").dump(), "100.0"},
      {"results.json's check", gradescope.at("tests").back().at("max_score").dump(), "10.0"},
      {"results.json's output", gradescope.at("output"), ">>> TOTAL POINTS: 100\n"},
      {"feedback's report", feedback.at("report.txt"), ">>> TOTAL POINTS: 100\n"},
      {"feedback's README", feedback.at("README.txt"), "Your total: 100 of 100 points."},
  };
  for (const Case& k : cases) EXPECT_TRUE(has(k.text, k.holds)) << k.output << ":\n" << k.text;
}

// One case of what a student sees of bob's check, whose check differs.
struct ViewCase {
  const char* label;
  const char* check_visibility;    // the course's [check] visibility
  const char* results_visibility;  // the course's visibility
  bool published;                  // --publish
  bool check_shown;
};

TEST(StudentView, TheCheckIsInTheFeedbackOnlyWhenTheStudentMaySeeItNow) {
  const std::vector<ViewCase> cases = {
      {"no visibility given", "", "", false, true},
      {"visible", "visible", "", false, true},
      {"hidden", "hidden", "", false, false},
      {"hidden, published", "hidden", "", true, false},
      {"after_published", "after_published", "", false, false},
      {"after_published, published", "after_published", "", true, true},
      {"after_due_date", "after_due_date", "", false, false},
      {"after_due_date, published", "after_due_date", "", true, true},
      {"the results' after_published, published", "", "after_published", true, true},
      {"visible within results held back till published", "visible", "after_published", true, true},
  };
  for (const ViewCase& k : cases) {
    SCOPED_TRACE(k.label);
    ClassResults c = course_class();
    c.course.check_visibility = k.check_visibility;
    c.course.results_visibility = k.results_visibility;
    c.course.published = k.published;
    const StudentView view = dbgrade::student_view(c.course, c.scenarios);
    const SubmissionResult& bob = named(c, "bob");
    const auto files = files_of(dbgrade::feedback_files(c, bob, view));
    ASSERT_EQ(files.count("report.txt"), 1U);
    EXPECT_EQ(files.count("counterexample.cpp"), k.check_shown ? 1U : 0U);
    for (const auto& [name, content] : files) {
      EXPECT_EQ(has(content, "differential check"), k.check_shown) << name;
    }
    EXPECT_EQ(has(files.at("report.txt"), bob.explore.got), k.check_shown);
    // The total leaves out what is not shown: bob's check earned nothing,
    // but the most a student sees of the total is 90 without the check.
    EXPECT_TRUE(has(files.at("README.txt"),
                    std::string("of ") + (k.check_shown ? "100" : "90") + " points"))
        << files.at("README.txt");
  }
}

TEST(StudentView, ScenariosHeldBackUntilPublishedAreLeftOutTillThen) {
  ClassResults c = course_class();
  c.course.visibility.assign(c.scenarios.size(), "");
  c.course.visibility[0] = "after_published";
  c.course.visibility[1] = "hidden";
  const SubmissionResult& alice = named(c, "alice");
  for (const bool published : {false, true}) {
    SCOPED_TRACE(published ? "published" : "not published");
    c.course.published = published;
    const auto files =
        files_of(dbgrade::feedback_files(c, alice, dbgrade::student_view(c.course, c.scenarios)));
    const std::string& report = files.at("report.txt");
    EXPECT_EQ(has(report, ">>> Test: " + c.scenarios[0].label), published);
    EXPECT_FALSE(has(report, ">>> Test: " + c.scenarios[1].label));
    EXPECT_TRUE(has(report, ">>> Test: " + c.scenarios[2].label));
    const int total = 100 - 10 - (published ? 0 : 5);
    EXPECT_TRUE(has(report, ">>> TOTAL POINTS: " + std::to_string(total) + "\n")) << report;
    // The class page tells the instructor what the bundles leave out.
    EXPECT_TRUE(has(dbgrade::index_page(c, "n"),
                    published ? "The feedback leaves out 1 scenario, which the course hides."
                              : "The feedback leaves out 2 scenarios: what the course hides for "
                                "good, and the rest until the grades are published (--publish)."));
  }
}

TEST(StudentView, ResultsHeldBackOrNotGradedLeaveOnlyAReadmeThatSaysSo) {
  ClassResults c = course_class();
  c.course.results_visibility = "after_published";
  const auto files = files_of(
      dbgrade::feedback_files(c, named(c, "alice"), dbgrade::student_view(c.course, c.scenarios)));
  ASSERT_EQ(files.size(), 1U);
  EXPECT_TRUE(has(files.at("README.txt"), "has not published its results"));

  // A submission whose grading was stopped has no total, not even 0.
  SubmissionResult stopped;
  stopped.name = "stopped";
  stopped.status = dbgrade::Status::kNotGraded;
  const auto none = files_of(dbgrade::feedback_files(course_class(), stopped, {}));
  ASSERT_EQ(none.size(), 1U);
  EXPECT_TRUE(has(none.at("README.txt"), "not graded yet"));
  EXPECT_FALSE(has(none.at("README.txt"), "total")) << none.at("README.txt");
}

TEST(StudentView, NoFeedbackFileAndNoStudentTextOfGradescopeStatesTheSeed) {
  const ClassResults c = course_class();
  const std::string seed = std::to_string(kSeed);
  for (const char* detail : {"all", "call", "differs"}) {
    StudentView view;
    view.counterexample = detail;
    for (const SubmissionResult& s : c.submissions) {
      for (const FeedbackFile& f : dbgrade::feedback_files(c, s, view)) {
        EXPECT_FALSE(has(f.content, seed)) << s.name << "/" << f.name << " (" << detail << ")";
      }
    }
  }
  for (const char* name : {"alice", "bob"}) {
    const json doc = json::parse(dbgrade::gradescope_json(c, named(c, name), {}));
    EXPECT_FALSE(has(doc.at("output"), seed)) << name;
    for (const json& test : doc.at("tests")) EXPECT_FALSE(has(test.at("output"), seed)) << name;
    // The instructor keeps it, in what Gradescope shows no student.
    EXPECT_EQ(doc.at("tests").back().at("extra_data").at("explore_seed"), seed);
  }
  // The instructor's own report states it.
  EXPECT_TRUE(has(dbgrade::report_text(dbgrade::report_pieces(c.scenarios, named(c, "alice"))),
                  "(seed " + seed + ")"));
}

TEST(StudentView, WithoutSeedTakesOutTheSeedAndNoOtherNumber) {
  struct Case {
    const char* text;
    const char* left;
  };
  const std::vector<Case> cases = {
      {"differential check: 3 calls in 1 sequence (seed 42), no difference",
       "differential check: 3 calls in 1 sequence, no difference"},
      {"// Found by dbtable-grade's differential check (seed 42).\n",
       "// Found by dbtable-grade's differential check.\n"},
      {"the seed 42 again", "the  again"},
      // Another number that begins like it is no seed.
      {"(seed 421) and seed 4200", "(seed 421) and seed 4200"},
      {"42 calls", "42 calls"},
  };
  for (const Case& k : cases) EXPECT_EQ(dbgrade::without_seed(k.text, 42), k.left) << k.text;
}

TEST(GradescopePolicy, TheOutputsTotalLeavesOutATestHeldBackLonger) {
  ClassResults c = course_class();
  c.course.visibility.assign(c.scenarios.size(), "");
  c.course.visibility[0] = "hidden";
  dbgrade::GradescopeSettings settings;
  settings.visibility = "visible";
  settings.check_visibility = "after_published";
  const json doc = json::parse(dbgrade::gradescope_json(c, named(c, "alice"), settings));
  // The score is Gradescope's to hide; the output's text is shown as it is.
  EXPECT_EQ(doc.at("score"), 100.0);
  EXPECT_TRUE(has(doc.at("output"), ">>> TOTAL POINTS: 85\n")) << doc.at("output");
  EXPECT_TRUE(has(doc.at("output"), "not shown yet")) << doc.at("output");
}

}  // namespace
