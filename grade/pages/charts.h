// The numbers and the geometry of the two charts of the class page: the
// histogram of the totals and the share of the class that passed each
// scenario. Everything here is plain data, so that tests can check the
// counts and the rectangles; the page draws them as SVG as they are.
#ifndef DBTABLE_GRADE_CHARTS_H_
#define DBTABLE_GRADE_CHARTS_H_

#include <string>
#include <vector>

#include "model/results.h"

namespace dbgrade::charts {

// Totals from `low` to `high`, both included, and how many there are.
struct Bin {
  int low = 0;
  int high = 0;
  int count = 0;
};

// The totals counted in bins of `bin_width` points from 0 up: [0, w-1],
// [w, 2w-1], ..., the last bin running up to `max_total` included, so that a
// full score shares the top bin (90 to 100) instead of standing alone. A total
// outside 0..max_total counts in the nearest bin. At least one bin.
std::vector<Bin> histogram(const std::vector<int>& totals, int max_total, int bin_width);

// How many of the class passed one scenario.
struct ScenarioPass {
  int scenario = 0;
  std::string label;
  int points = 0;
  int passed = 0;       // submissions whose run of it passed
  int submissions = 0;  // the whole class, those not built included
};

// One entry per scenario, in order.
std::vector<ScenarioPass> pass_counts(const ClassResults& results);

// `part` of `whole` as a whole percentage, rounded half up: "33%"; "0%" when
// `whole` is 0.
std::string percent_text(int part, int whole);

// Summary figures of the totals; all 0 for an empty class.
struct Summary {
  int count = 0;
  double mean = 0;
  double median = 0;
  int lowest = 0;
  int highest = 0;
};
Summary summarize(const std::vector<int>& totals);

// A value axis from 0 to `top`, labelled every `step`.
struct Scale {
  int top = 1;
  int step = 1;
};

// The scale for counts up to `largest`: a step of 1, 2 or 5 times a power of
// ten that gives at most five steps, and the least multiple of it that holds
// `largest` (at least one step, also for 0).
Scale count_scale(int largest);

// SVG user units; y grows downwards.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The vertical bars of `values` on a scale from 0 to `top`, in `plot`: one
// slot of equal width per value, the bar centred in it with `gap` (a share
// of the slot, 0 to 1) left empty, its height in proportion to its value
// (clamped to 0..top) and its foot on the bottom of the plot.
std::vector<Rect> column_bars(const std::vector<double>& values, double top, const Rect& plot,
                              double gap);

// A text at a point: the centre of its baseline (bar values, x-axis labels)
// or the right end of its middle line (y-axis labels).
struct Label {
  double x = 0;
  double y = 0;
  std::string text;
};

// Everything one chart shows, in place.
struct BarChart {
  double width = 0;  // the view box, from (0, 0)
  double height = 0;
  Rect plot;                            // the area inside the axes
  std::vector<Rect> bars;               // in the order of the data
  std::vector<std::string> bar_titles;  // what each bar stands for, in words
  std::vector<Label> bar_values;        // the value above each bar
  std::vector<Label> x_labels;          // under the x axis
  std::vector<Label> y_labels;          // beside the y axis, each with a grid line at its y
  std::string x_title;
  std::string y_title;
};

// The histogram of the totals, from histogram()'s bins; the x axis is
// labelled at the bins' edges, from 0 to `max_total`.
BarChart totals_chart(const std::vector<Bin>& bins, int max_total);

// One bar per scenario: the share of the class that passed it, on a scale
// from 0% to 100%.
BarChart pass_chart(const std::vector<ScenarioPass>& passes);

}  // namespace dbgrade::charts

#endif  // DBTABLE_GRADE_CHARTS_H_
