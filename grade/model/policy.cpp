/*
 * Turns verdicts and the course's settings into points, and works out which of them a student may
 * see. The earned side sums passed scenarios and the check's share, and apply_points stores the
 * result in the record. The student side first resolves a StudentView, and shown_points and
 * shown_possible then filter by that view, so the score and its maximum leave out the same parts.
 * The last function strips the seed from text.
 */
#include "model/policy.h"

namespace dbgrade {

int scenario_points(const std::vector<Scenario>& scenarios) {
  int sum = 0;
  for (const Scenario& s : scenarios) sum += s.points;
  return sum;
}

int possible_points(const std::vector<Scenario>& scenarios, const CoursePolicy& policy) {
  return scenario_points(scenarios) + policy.check_points;
}

int possible_points(const ClassResults& results) {
  return possible_points(results.scenarios, results.course);
}

int earned_points(const std::vector<Scenario>& scenarios, const CoursePolicy& policy,
                  const SubmissionResult& s) {
  if (s.status != Status::kGraded) return 0;
  int sum = 0;
  // Stops at the shorter list, so a submission with fewer runs than there are scenarios earns
  // nothing for the rest.
  for (size_t k = 0; k < scenarios.size() && k < s.runs.size(); ++k) {
    if (s.runs[k].verdict == Verdict::kPass) sum += scenarios[k].points;
  }
  return sum + check_points(policy, s.explore);
}

void apply_points(const std::vector<Scenario>& scenarios, const CoursePolicy& policy,
                  SubmissionResult& s) {
  for (size_t k = 0; k < s.runs.size(); ++k) {
    RunResult& run = s.runs[k];
    run.points = k < scenarios.size() && run.verdict == Verdict::kPass ? scenarios[k].points : 0;
  }
  // Computed afresh rather than summed from the runs, because the check's points belong to no run.
  s.total = earned_points(scenarios, policy, s);
}

bool shown_to_student(std::string_view visibility, bool published) {
  if (visibility.empty() || visibility == "visible") return true;
  if (visibility == "after_due_date" || visibility == "after_published") return published;
  return false;  // "hidden", and any word this program does not know
}

namespace {

// Gradescope's visibilities in the order they open to students.
int visibility_rank(std::string_view visibility) {
  if (visibility.empty() || visibility == "visible") return 0;
  if (visibility == "after_due_date") return 1;
  if (visibility == "after_published") return 2;
  return 3;
}

}  // namespace

bool shown_with(std::string_view part, std::string_view whole) {
  // A lower rank opens earlier: an "after_due_date" part (1) fits an "after_published" whole (2),
  // while a "hidden" part (3) does not fit a "visible" one (0).
  return visibility_rank(part) <= visibility_rank(whole);
}

StudentView student_view(const CoursePolicy& policy, const std::vector<Scenario>& scenarios) {
  StudentView view;
  view.published = policy.published;
  view.counterexample = policy.counterexample.empty() ? "all" : policy.counterexample;
  view.results = shown_to_student(policy.results_visibility, policy.published);
  for (size_t k = 0; k < scenarios.size(); ++k) {
    // A scenario beyond the end of the list counts as one with an empty entry, and both fall back
    // to the results' visibility.
    const std::string& own = k < policy.visibility.size() ? policy.visibility[k] : std::string();
    const std::string& visibility = own.empty() ? policy.results_visibility : own;
    // Results held back hide every scenario, even one whose own visibility is "visible".
    if (!view.results || !shown_to_student(visibility, policy.published)) {
      view.hidden.insert(scenarios[k].number);
    }
  }
  view.check_visibility = !policy.check_visibility.empty()     ? policy.check_visibility
                          : !policy.results_visibility.empty() ? policy.results_visibility
                                                               : std::string("visible");
  view.check = view.results && shown_to_student(view.check_visibility, policy.published);
  return view;
}

int shown_points(const std::vector<Scenario>& scenarios, const CoursePolicy& policy,
                 const StudentView& view, const SubmissionResult& s) {
  if (s.status != Status::kGraded) return 0;
  int sum = 0;
  for (size_t k = 0; k < scenarios.size() && k < s.runs.size(); ++k) {
    if (view.hidden.count(scenarios[k].number) == 0 && s.runs[k].verdict == Verdict::kPass) {
      sum += scenarios[k].points;
    }
  }
  return view.check ? sum + check_points(policy, s.explore) : sum;
}

int shown_possible(const std::vector<Scenario>& scenarios, const CoursePolicy& policy,
                   const StudentView& view) {
  int sum = 0;
  for (const Scenario& s : scenarios) {
    if (view.hidden.count(s.number) == 0) sum += s.points;
  }
  return view.check ? sum + policy.check_points : sum;
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Removes every `what` from `text` that no digit follows.
void remove_all(std::string& text, const std::string& what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    const size_t end = at + what.size();
    // With seed 12, "seed 123" holds the searched text but states another number, so it is stepped
    // over. A pattern ending in ')' is already complete and skips this test.
    if (end < text.size() && is_digit(text[end]) && is_digit(what.back())) {
      ++at;
      continue;
    }
    text.erase(at, what.size());
  }
}

}  // namespace

std::string without_seed(std::string text, uint64_t seed) {
  const std::string number = std::to_string(seed);
  // The longest form goes first: removing the bare "seed 42" before the others would turn " (seed
  // 42)" into " ()".
  remove_all(text, " (seed " + number + ")");
  remove_all(text, "(seed " + number + ")");
  remove_all(text, "seed " + number);
  return text;
}

}  // namespace dbgrade
