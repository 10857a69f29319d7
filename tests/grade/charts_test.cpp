// The numbers behind the class page's charts: totals into bins, counts into a
// scale, values into bars, and each scenario's pass share.
#include "pages/charts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace dbgrade::charts;
using dbgrade::ClassResults;
using dbgrade::RunResult;
using dbgrade::Status;
using dbgrade::SubmissionResult;
using dbgrade::Verdict;

// Bins are given by their inclusive bounds, and the last one ends at the maximum itself, so with a
// width of 10 the top bin covers the eleven values from 90 to 100.
TEST(Charts, HistogramCountsEachTotalInItsBin) {
  struct Case {
    const char* label;
    std::vector<int> totals;
    int max_total;
    int width;
    std::vector<Bin> expected;
  };
  const std::vector<Bin> empty_tens = {{0, 9, 0},   {10, 19, 0}, {20, 29, 0}, {30, 39, 0},
                                       {40, 49, 0}, {50, 59, 0}, {60, 69, 0}, {70, 79, 0},
                                       {80, 89, 0}, {90, 100, 0}};
  // The expected bins start as a copy of the empty ones, so a count that lands in a wrong bin
  // shows up twice: missing in one, extra in another.
  std::vector<Bin> edges = empty_tens;
  edges[0].count = 2;  // 0 and 9
  edges[1].count = 1;  // 10
  edges[9].count = 3;  // 90, 99 and a full score
  std::vector<Bin> clamped = empty_tens;
  clamped[0].count = 1;
  clamped[9].count = 1;
  // The number of bins is the maximum divided by the width, rounded up and at least one: 100 and
  // 95 by 10 both give ten, 0 gives one. With quarters, 24 falls in the first bin, 25 in the
  // second, 74 in the third, 75 and 100 in the last.
  const std::vector<Case> cases = {
      {"bin edges; a full score shares the top bin", {0, 9, 10, 90, 99, 100}, 100, 10, edges},
      {"no submission", {}, 100, 10, empty_tens},
      {"out of range counts in the nearest bin", {-5, 120}, 100, 10, clamped},
      {"a maximum that is no multiple of the width",
       {95},
       95,
       10,
       {{0, 9, 0},
        {10, 19, 0},
        {20, 29, 0},
        {30, 39, 0},
        {40, 49, 0},
        {50, 59, 0},
        {60, 69, 0},
        {70, 79, 0},
        {80, 89, 0},
        {90, 95, 1}}},
      {"quarters",
       {24, 25, 74, 75, 100},
       100,
       25,
       {{0, 24, 1}, {25, 49, 1}, {50, 74, 1}, {75, 100, 2}}},
      {"nothing to earn still makes one bin", {0, 0}, 0, 10, {{0, 0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Bin> bins = histogram(c.totals, c.max_total, c.width);
    // The sizes must agree before the loop indexes both vectors.
    ASSERT_EQ(bins.size(), c.expected.size());
    for (size_t i = 0; i < bins.size(); ++i) {
      EXPECT_EQ(bins[i].low, c.expected[i].low) << "bin " << i;
      EXPECT_EQ(bins[i].high, c.expected[i].high) << "bin " << i;
      EXPECT_EQ(bins[i].count, c.expected[i].count) << "bin " << i;
    }
  }
}

// Steps run 1, 2, 5, 10, 20, 50, and in these cases the smallest that needs no more than five of
// them is taken; the top is the first multiple at or above the count. For 11, a step of 2 would
// need six, so the step is 5 and the top 15. A largest count of 0 still gives a top of 1, which
// keeps bar heights from being divided by zero.
TEST(Charts, CountScaleIsRoundAndHoldsTheLargestCount) {
  struct Case {
    int largest;
    int top;
    int step;
  };
  const std::vector<Case> cases = {{0, 1, 1},    {1, 1, 1},    {5, 5, 1},     {6, 6, 2},
                                   {7, 8, 2},    {11, 15, 5},  {23, 25, 5},   {40, 40, 10},
                                   {41, 50, 10}, {51, 60, 20}, {101, 150, 50}};
  for (const Case& c : cases) {
    const Scale scale = count_scale(c.largest);
    EXPECT_EQ(scale.top, c.top) << "largest " << c.largest;
    EXPECT_EQ(scale.step, c.step) << "largest " << c.largest;
  }
}

TEST(Charts, ColumnBarsStandOnTheAxisInProportion) {
  // y grows downwards, so the foot of this plot is at 20 + 100 = 120. The value 5 on a scale of 10
  // gives a height of 50 and a y of 120 - 50 = 70.
  const Rect plot{10, 20, 400, 100};
  // The 0.2 is the share of each slot left empty: 16 of 80 units, 8 on either side, which puts the
  // first bar at x = 10 + 8 = 18.
  const std::vector<Rect> bars = column_bars({0, 5, 10, 12, -3}, 10, plot, 0.2);
  // Slots of 80 units, bars of 64 centred in them; 12 is clamped to the top
  // of the scale and -3 to its foot.
  const std::vector<Rect> expected = {{18, 120, 64, 0},
                                      {98, 70, 64, 50},
                                      {178, 20, 64, 100},
                                      {258, 20, 64, 100},
                                      {338, 120, 64, 0}};
  ASSERT_EQ(bars.size(), expected.size());
  for (size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE("bar " + std::to_string(i));
    EXPECT_DOUBLE_EQ(bars[i].x, expected[i].x);
    EXPECT_DOUBLE_EQ(bars[i].y, expected[i].y);
    EXPECT_DOUBLE_EQ(bars[i].width, expected[i].width);
    EXPECT_DOUBLE_EQ(bars[i].height, expected[i].height);
  }
  EXPECT_TRUE(column_bars({}, 10, plot, 0.2).empty());
}

TEST(Charts, PercentsRoundHalfUp) {
  struct Case {
    int part;
    int whole;
    const char* text;
  };
  // 1 of 8 is 12.5 and goes up to 13. A whole of zero gives 0% instead of a division by zero.
  const std::vector<Case> cases = {{1, 3, "33%"},  {2, 3, "67%"}, {1, 2, "50%"}, {1, 8, "13%"},
                                   {3, 3, "100%"}, {0, 5, "0%"},  {0, 0, "0%"}};
  for (const Case& c : cases) {
    EXPECT_EQ(percent_text(c.part, c.whole), c.text) << c.part << " of " << c.whole;
  }
}

TEST(Charts, SummaryOfTotals) {
  // The input is unsorted on purpose: in order it is 0, 30, 50, 100, so the median is the mean of
  // the middle two, 40, and the mean is 180 / 4 = 45.
  const Summary even = summarize({100, 0, 50, 30});
  EXPECT_EQ(even.count, 4);
  EXPECT_DOUBLE_EQ(even.mean, 45);
  EXPECT_DOUBLE_EQ(even.median, 40);
  EXPECT_EQ(even.lowest, 0);
  EXPECT_EQ(even.highest, 100);
  EXPECT_DOUBLE_EQ(summarize({70, 5, 20}).median, 20);
  // The half is kept: the median of whole totals need not be whole.
  EXPECT_DOUBLE_EQ(summarize({40, 35}).median, 37.5);
  // No totals give a mean of 0, not the NaN that 0.0 / 0 would produce.
  const Summary none = summarize({});
  EXPECT_EQ(none.count, 0);
  EXPECT_DOUBLE_EQ(none.mean, 0);
}

RunResult run(Verdict verdict) {
  RunResult r;
  r.verdict = verdict;
  return r;
}

// Two scenarios; three submissions, one not built. Only a pass counts, and
// the share is of the whole class.
ClassResults small_class() {
  ClassResults c;
  // A submission's runs match this list by position: runs[0] belongs to scenario 1 and runs[1] to
  // scenario 2.
  c.scenarios = {{1, "one", 40}, {2, "two", 60}};
  SubmissionResult a;
  a.runs = {run(Verdict::kPass), run(Verdict::kPass)};
  SubmissionResult b;
  b.runs = {run(Verdict::kPass), run(Verdict::kCrash)};
  SubmissionResult broken;
  broken.status = Status::kBuildFailed;
  // A submission that was not built still has one run for each scenario, so positions keep lining
  // up and it counts among the three.
  broken.runs = {run(Verdict::kNotBuilt), run(Verdict::kNotBuilt)};
  c.submissions = {a, b, broken};
  return c;
}

TEST(Charts, PassCountsCountOnlyPassesOutOfTheWholeClass) {
  const std::vector<ScenarioPass> passes = pass_counts(small_class());
  ASSERT_EQ(passes.size(), 2U);
  EXPECT_EQ(passes[0].scenario, 1);
  EXPECT_EQ(passes[0].label, "one");
  EXPECT_EQ(passes[0].passed, 2);
  EXPECT_EQ(passes[0].submissions, 3);
  EXPECT_EQ(passes[1].passed, 1);
  EXPECT_EQ(passes[1].submissions, 3);
  // Scenarios without any submission: each result must say 0 of 0, which percent_text shows as 0%.
  ClassResults nobody;
  nobody.scenarios = small_class().scenarios;
  for (const ScenarioPass& p : pass_counts(nobody)) {
    EXPECT_EQ(p.passed, 0);
    EXPECT_EQ(p.submissions, 0);
  }
}

TEST(Charts, PassChartBarsAreTheShares) {
  // Scenario 1 is passed by two of three and scenario 2 by one of three, so the bars are 2/3 and
  // 1/3 of the plot's height. The scale is the full 100%, not the best share.
  const BarChart chart = pass_chart(pass_counts(small_class()));
  ASSERT_EQ(chart.bars.size(), 2U);
  const double foot = chart.plot.y + chart.plot.height;
  EXPECT_NEAR(chart.bars[0].height, chart.plot.height * 2 / 3, 1e-9);
  EXPECT_NEAR(chart.bars[1].height, chart.plot.height / 3, 1e-9);
  // Top plus height must meet the foot of the plot, so the bar stands on the axis.
  EXPECT_DOUBLE_EQ(chart.bars[0].y + chart.bars[0].height, foot);
  ASSERT_EQ(chart.bar_values.size(), 2U);
  EXPECT_EQ(chart.bar_values[0].text, "67%");
  EXPECT_EQ(chart.bar_values[1].text, "33%");
  EXPECT_EQ(chart.bar_titles[1], "Scenario 2 (two): 1 of 3 passed, 33%");
  ASSERT_EQ(chart.x_labels.size(), 2U);
  EXPECT_EQ(chart.x_labels[1].text, "2");
  // The scenario's number sits under the middle of its bar.
  EXPECT_DOUBLE_EQ(chart.x_labels[1].x, chart.bars[1].x + chart.bars[1].width / 2);
  std::vector<std::string> ticks;
  for (const Label& l : chart.y_labels) ticks.push_back(l.text);
  EXPECT_EQ(ticks, (std::vector<std::string>{"0%", "25%", "50%", "75%", "100%"}));
  // The y labels run from the bottom up, so the last one, 100%, lies on the plot's top edge.
  EXPECT_DOUBLE_EQ(chart.y_labels.back().y, chart.plot.y);
}

TEST(Charts, TotalsChartLabelsBinEdgesAndCounts) {
  // 40 lands in bin 4, while 95 and 100 share bin 9.
  const std::vector<Bin> bins = histogram({100, 95, 40}, 100, 10);
  const BarChart chart = totals_chart(bins, 100);
  ASSERT_EQ(chart.bars.size(), 10U);
  // One label more than there are bars: here the labels mark the edges between bins, not the
  // middles of the bars.
  ASSERT_EQ(chart.x_labels.size(), 11U);
  EXPECT_EQ(chart.x_labels.front().text, "0");
  EXPECT_EQ(chart.x_labels[9].text, "90");
  EXPECT_EQ(chart.x_labels.back().text, "100");
  EXPECT_DOUBLE_EQ(chart.x_labels.back().x, chart.plot.x + chart.plot.width);
  // The top bin holds 2 on a scale of 0 to 2: it reaches the top of the plot.
  EXPECT_DOUBLE_EQ(chart.bars[9].y, chart.plot.y);
  EXPECT_DOUBLE_EQ(chart.bars[4].height, chart.plot.height / 2);
  EXPECT_DOUBLE_EQ(chart.bars[0].height, 0);
  // The range is written with an en dash, and the noun follows the count: "2 submissions" here, "1
  // submission" below.
  EXPECT_EQ(chart.bar_titles[9], "90\u2013100 points: 2 submissions");
  EXPECT_EQ(chart.bar_titles[4], "40\u201349 points: 1 submission");
  ASSERT_EQ(chart.bar_values.size(), 2U);  // only the bins that hold some
  // Values are not indexed like bars: with empty bins left out, the first belongs to bar 4 and the
  // second to bar 9.
  EXPECT_EQ(chart.bar_values[0].text, "1");
  EXPECT_EQ(chart.bar_values[1].text, "2");
}

TEST(Charts, EverythingDrawnLiesInsideTheViewBox) {
  // 40 is itself the top of its scale, so that bar fills the plot and its value has to find room
  // above it.
  std::vector<int> totals(40, 100);  // one tall bin: labels near the top
  totals.push_back(0);
  ClassResults everyone_passes = small_class();
  // Keeps only the first submission, which passes both scenarios, so both bars reach 100%.
  everyone_passes.submissions.resize(1);
  const std::vector<BarChart> charts = {totals_chart(histogram(totals, 100, 10), 100),
                                        pass_chart(pass_counts(everyone_passes)),
                                        pass_chart(pass_counts(small_class()))};
  for (const BarChart& chart : charts) {
    for (const Rect& r : chart.bars) {
      EXPECT_GE(r.x, chart.plot.x);
      // The small allowance is for rounding, as positions and widths come from divisions.
      EXPECT_LE(r.x + r.width, chart.plot.x + chart.plot.width + 1e-9);
      EXPECT_GE(r.y, chart.plot.y);
      EXPECT_GE(r.height, 0);
    }
    // Pointers let one loop go over the three lists without copying them.
    for (const auto* labels : {&chart.bar_values, &chart.x_labels, &chart.y_labels}) {
      for (const Label& l : *labels) {
        // What is tested is each label's anchor point, strictly inside the box; the extent of the
        // drawn text is not measured.
        EXPECT_GT(l.x, 0) << l.text;
        EXPECT_LT(l.x, chart.width) << l.text;
        EXPECT_GT(l.y, 0) << l.text;
        EXPECT_LT(l.y, chart.height) << l.text;
      }
    }
  }
}

}  // namespace
