/*
 * Merges a course's settings into a grading: limits give way to the command line, points go to
 * scenarios matched by number, and the policy gathers the settings for the outputs.
 */
#include "cli/course_options.h"

namespace dbgrade {

namespace {

template <typename T, typename U>
void unless_given(const Options& o, const char* option, const std::optional<U>& from, T& to) {
  // The name must be spelled as in given, or the course would override the command line.
  if (from && o.given.count(option) == 0) to = static_cast<T>(*from);
}

}  // namespace

Options with_course(Options o, const Course& c) {
  unless_given(o, "--timeout", c.timeout, o.timeout_seconds);
  unless_given(o, "--cpu", c.cpu, o.cpu_seconds);
  unless_given(o, "--memory", c.memory, o.memory_mib);
  unless_given(o, "--processes", c.processes, o.processes);
  unless_given(o, "--output-limit", c.output_limit, o.output_limit_kib);
  unless_given(o, "--explore-seconds", c.check_seconds, o.explore_seconds);
  unless_given(o, "--gradescope-visibility", c.visibility, o.gradescope_visibility);
  // Unlike the settings above, these replace the option's flags without a look at given.
  if (c.warnings) o.warning_flags = *c.warnings;
  return o;
}

std::vector<Scenario> with_points(std::vector<Scenario> scenarios, const Course& c) {
  for (Scenario& s : scenarios) {
    const auto it = c.scenarios.find(s.number);
    // A scenario the course does not list, or lists without points, keeps its own.
    if (it != c.scenarios.end() && it->second.points) s.points = *it->second.points;
  }
  return scenarios;
}

CoursePolicy course_policy(const Course& c, const std::vector<Scenario>& scenarios) {
  CoursePolicy p;
  p.file = c.path;
  p.check_points = c.check_points;
  p.check_all_or_nothing = c.check_all_or_nothing;
  p.memory_fault_points = c.memory_fault_points;
  p.counterexample = c.counterexample.value_or("all");
  p.check_visibility = c.check_visibility.value_or("");
  p.results_visibility = c.visibility.value_or("");
  for (const Scenario& s : scenarios) {
    const auto it = c.scenarios.find(s.number);
    // One entry per scenario, in order: course-wide "visible" with "hidden" on scenario 2 gives
    // scenarios 1 to 3 visible, hidden, visible.
    p.visibility.push_back(it != c.scenarios.end() && it->second.visibility
                               ? *it->second.visibility
                               : c.visibility.value_or(""));
  }
  return p;
}

}  // namespace dbgrade
