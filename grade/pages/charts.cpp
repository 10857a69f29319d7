/*
 * Turns a class's grading results into the coordinates and text of two bar charts, and computes
 * summary figures for the totals. Bins from histogram feed totals_chart, and tallies from
 * pass_counts feed pass_chart. Both charts start from the same frame, and both bars and y ticks
 * get their heights from y_of, so a bar lines up with the ticks as long as both are given the same
 * top. The functions keep no state between calls.
 */
#include "pages/charts.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace dbgrade::charts {

namespace {

// The layout shared by both charts, in SVG user units: wide enough for eleven
// labelled bars, small enough that its text stays legible when a phone shows
// it scaled down.
constexpr double kWidth = 480;
constexpr double kHeight = 290;
constexpr double kLeft = 52;  // room for the y labels and the y title
constexpr double kRight = 14;
constexpr double kTop = 22;         // room for the value above a full bar
constexpr double kBottom = 54;      // room for the x labels and the x title
constexpr double kLabelGap = 6;     // between an axis and its labels
constexpr double kXLabelDrop = 17;  // from the x axis to its labels' baseline
constexpr double kValueLift = 5;    // from a bar's top to its value's baseline
// Both gaps are fractions of a bar's slot, not SVG units.
constexpr double kHistogramGap = 0.08;
constexpr double kCategoryGap = 0.3;
constexpr int kPercentStep = 25;
constexpr int kHundred = 100;

// With the constants above this gives x 52, y 22, width 414 and height 214.
Rect plot_area() {
  return {kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom};
}

// SVG y grows downwards, so a larger value gives a smaller y. In the shared plot, 50 out of 100
// lands at 22 + 214 * 0.5 = 129. Values outside the scale are pinned to its ends, and a top of
// zero puts everything on the baseline.
double y_of(double value, double top, const Rect& plot) {
  const double share = top > 0 ? std::clamp(value / top, 0.0, 1.0) : 0.0;
  return plot.y + plot.height * (1 - share);
}

BarChart frame() {
  BarChart chart;
  chart.width = kWidth;
  chart.height = kHeight;
  chart.plot = plot_area();
  return chart;
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<Bin> histogram(const std::vector<int>& totals, int max_total, int bin_width) {
  const int width = std::max(bin_width, 1);
  const int top = std::max(max_total, 0);
  // Rounds up so that a partial bin at the end still exists: a maximum of 95 with width 10 gives
  // 10 bins. A maximum of zero still gets one bin.
  const int count = std::max((top + width - 1) / width, 1);
  std::vector<Bin> bins(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& bin = bins[static_cast<size_t>(i)];
    bin.low = i * width;
    // The last bin ends at the maximum itself, so 100 points in tens end with 90 to 100 rather
    // than a separate bin for 100.
    bin.high = i + 1 == count ? std::max(top, bin.low) : bin.low + width - 1;
  }
  for (const int total : totals) {
    const int index = std::clamp(total, 0, top) / width;
    // A full score of 100 in tens computes index 10, which is pulled back to 9, the bin whose
    // range includes it.
    ++bins[static_cast<size_t>(std::min(index, count - 1))].count;
  }
  return bins;
}

std::vector<ScenarioPass> pass_counts(const ClassResults& results) {
  std::vector<ScenarioPass> passes;
  const int submissions = static_cast<int>(results.submissions.size());
  for (size_t i = 0; i < results.scenarios.size(); ++i) {
    const Scenario& scenario = results.scenarios[i];
    ScenarioPass pass{scenario.number, scenario.label, scenario.points, 0, submissions};
    for (const SubmissionResult& submission : results.submissions) {
      // Runs are matched to scenarios by position, not by number. A submission with too few runs
      // counts as not passing, yet stays in the denominator.
      if (i < submission.runs.size() && submission.runs[i].verdict == Verdict::kPass) ++pass.passed;
    }
    passes.push_back(std::move(pass));
  }
  return passes;
}

// Rounds halves up in integer arithmetic: 1 of 8 is 12.5%, computed as (200 + 8) / 16 = 13.
std::string percent_text(int part, int whole) {
  if (whole <= 0) return "0%";
  const long long scaled = static_cast<long long>(part) * kHundred;
  return std::to_string((2 * scaled + whole) / (2LL * whole)) + "%";
}

Summary summarize(const std::vector<int>& totals) {
  Summary summary;
  if (totals.empty()) return summary;
  std::vector<int> sorted = totals;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  summary.count = static_cast<int>(n);
  // The 0.0 start value makes the sum accumulate as a double; an int there would make it an int
  // sum.
  summary.mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n);
  summary.median =
      n % 2 == 1 ? sorted[n / 2] : static_cast<double>(sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  summary.lowest = sorted.front();
  summary.highest = sorted.back();
  return summary;
}

// Picks the first step in 1, 2, 5, 10, 20, 50 and so on that covers the largest count in at most
// five steps. For 23, steps of 1 and 2 need 23 and 12, but 5 needs five, giving a top of 25. A
// largest of zero is treated as 1, so the top is never zero.
Scale count_scale(int largest) {
  constexpr int kMaxSteps = 5;
  constexpr int kDecade = 10;
  const int target = std::max(largest, 1);
  for (int power = 1;; power *= kDecade) {
    for (const int factor : {1, 2, 5}) {
      const int step = factor * power;
      const int steps = (target + step - 1) / step;
      if (steps <= kMaxSteps) return {steps * step, step};
    }
  }
}

std::vector<Rect> column_bars(const std::vector<double>& values, double top, const Rect& plot,
                              double gap) {
  std::vector<Rect> bars;
  if (values.empty()) return bars;
  const double slot = plot.width / static_cast<double>(values.size());
  // The gap is split evenly on both sides, keeping each bar centred in its slot.
  const double width = slot * (1 - std::clamp(gap, 0.0, 1.0));
  const double bottom = plot.y + plot.height;
  for (size_t i = 0; i < values.size(); ++i) {
    const double y = y_of(values[i], top, plot);
    bars.push_back(
        {plot.x + slot * static_cast<double>(i) + (slot - width) / 2, y, width, bottom - y});
  }
  return bars;
}

BarChart totals_chart(const std::vector<Bin>& bins, int max_total) {
  BarChart chart = frame();
  int largest = 0;
  std::vector<double> counts;
  for (const Bin& bin : bins) {
    largest = std::max(largest, bin.count);
    counts.push_back(bin.count);
  }
  const Scale scale = count_scale(largest);
  chart.bars = column_bars(counts, scale.top, chart.plot, kHistogramGap);
  const Rect& plot = chart.plot;
  for (size_t i = 0; i < bins.size(); ++i) {
    const Bin& bin = bins[i];
    const Rect& bar = chart.bars[i];
    chart.bar_titles.push_back(std::to_string(bin.low) + "\u2013" + std::to_string(bin.high) +
                               " points: " + plural(bin.count, "submission", "submissions"));
    // Empty bins get no value text, so bar_values can be shorter than bars and must not be indexed
    // alongside it.
    if (bin.count > 0) {
      chart.bar_values.push_back(
          {bar.x + bar.width / 2, bar.y - kValueLift, std::to_string(bin.count)});
    }
  }
  // The x axis is labelled at the edges between bins.
  const double slot = bins.empty() ? 0 : plot.width / static_cast<double>(bins.size());
  // There is one more edge than there are bins; the final one is labelled with the maximum.
  for (size_t i = 0; i <= bins.size(); ++i) {
    const int edge = i < bins.size() ? bins[i].low : max_total;
    chart.x_labels.push_back({plot.x + slot * static_cast<double>(i),
                              plot.y + plot.height + kXLabelDrop, std::to_string(edge)});
  }
  // The top is a multiple of the step, so the last tick falls exactly on it.
  for (int tick = 0; tick <= scale.top; tick += scale.step) {
    chart.y_labels.push_back(
        {plot.x - kLabelGap, y_of(tick, scale.top, plot), std::to_string(tick)});
  }
  chart.x_title = "Total points";
  chart.y_title = "Submissions";
  return chart;
}

BarChart pass_chart(const std::vector<ScenarioPass>& passes) {
  BarChart chart = frame();
  std::vector<double> shares;
  shares.reserve(passes.size());
  for (const ScenarioPass& pass : passes) {
    // Bar heights use the exact share, while the text uses the rounded percentage. With no
    // submissions the share is zero, which avoids dividing by zero.
    shares.push_back(pass.submissions > 0 ? static_cast<double>(pass.passed) * kHundred /
                                                static_cast<double>(pass.submissions)
                                          : 0.0);
  }
  // The scale is fixed at 100 rather than fitted to the best scenario.
  chart.bars = column_bars(shares, kHundred, chart.plot, kCategoryGap);
  const Rect& plot = chart.plot;
  for (size_t i = 0; i < passes.size(); ++i) {
    const ScenarioPass& pass = passes[i];
    const Rect& bar = chart.bars[i];
    const std::string percent = percent_text(pass.passed, pass.submissions);
    chart.bar_titles.push_back("Scenario " + std::to_string(pass.scenario) + " (" + pass.label +
                               "): " + std::to_string(pass.passed) + " of " +
                               std::to_string(pass.submissions) + " passed, " + percent);
    const double centre = bar.x + bar.width / 2;
    // Unlike the totals chart, a bar of zero height still gets its text, "0%".
    chart.bar_values.push_back({centre, bar.y - kValueLift, percent});
    chart.x_labels.push_back(
        {centre, plot.y + plot.height + kXLabelDrop, std::to_string(pass.scenario)});
  }
  for (int tick = 0; tick <= kHundred; tick += kPercentStep) {
    chart.y_labels.push_back(
        {plot.x - kLabelGap, y_of(tick, kHundred, plot), std::to_string(tick) + "%"});
  }
  chart.x_title = "Scenario";
  chart.y_title = "Passed";
  return chart;
}

}  // namespace dbgrade::charts
