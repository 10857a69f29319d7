#include "report/fault_groups.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "report/outputs.h"

namespace dbgrade {

namespace {

// The member a statement or call expression calls: the name between a '.'
// and the '(' after it (`t1.get_row(2)` is "get_row", `db_table t3 =
// t1.join(t2, "a=b")` is "join"); "copy" for a copy's declaration
// (`db_table t2 = t1`), "new" for an empty table's; "" for none of these.
std::string operation_of(const std::string& call) {
  for (size_t dot = call.find('.'); dot != std::string::npos; dot = call.find('.', dot + 1)) {
    size_t end = dot + 1;
    while (end < call.size() &&
           (std::isalnum(static_cast<unsigned char>(call[end])) != 0 || call[end] == '_')) {
      ++end;
    }
    if (end > dot + 1 && end < call.size() && call[end] == '(') {
      // A '.' inside a string argument comes after the member's '('.
      const size_t open = call.find('(');
      if (open == end) return call.substr(dot + 1, end - dot - 1);
    }
  }
  const bool declares = call.rfind("db_table ", 0) == 0 || call.rfind("std::optional<", 0) == 0;
  if (!declares) return "";
  if (call.find("std::in_place") != std::string::npos) return "new";
  return call.find_first_of("=(", call.find(' ')) == std::string::npos ? "new" : "copy";
}

// How a call that throws for the project's library too is written.
constexpr std::string_view kTry = "try { ";

// The calls before the checked one as their members alone, a run of one
// member as the member and the run's length ("add_row*3"), a call that
// throws (for the project's library too) marked "!": `new add_column!
// exist_column`. What the calls set up, without the names and values the
// search happened to draw; a run's length stays, as shrinking leaves a run
// no longer than the fault needs (a cap after 200 writes is 201 writes).
std::string setup_of(const std::vector<std::string>& statements) {
  std::vector<std::pair<std::string, size_t>> runs;
  for (size_t i = 0; i + 1 < statements.size(); ++i) {
    const std::string& s = statements[i];
    const bool throws = s.rfind(kTry, 0) == 0;
    std::string op = operation_of(throws ? s.substr(kTry.size()) : s);
    if (throws) op += "!";
    if (!runs.empty() && runs.back().first == op) {
      ++runs.back().second;
    } else {
      runs.emplace_back(std::move(op), 1);
    }
  }
  std::string shape;
  for (const auto& [op, length] : runs) {
    if (!shape.empty()) shape += ' ';
    shape += op;
    if (length > 1) shape += "*" + std::to_string(length);
  }
  return shape;
}

// `described` (an answer as the report writes it: "returns 3", "throws
// invalid_index", ...) as what a call should do: "return 3", "throw
// invalid_index".
std::string should(std::string described) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"returns", "return"}, {"throws", "throw"}, {"prints", "print"}, {"is not", "be"}}) {
    for (size_t at = described.find(from); at != std::string::npos;
         at = described.find(from, at + to.size())) {
      described.replace(at, from.size(), to);
    }
  }
  return described;
}

// Calls that the shrunk counterexample writes: fewer make the plainer
// representative.
size_t written(const ExploreResult& e) {
  return e.sequence.size();
}

constexpr std::string_view kFailedAt = "failed at";
// A failure line's number: a line of the grader's source.
constexpr size_t kMostDigits = 6;
constexpr int kDecimal = 10;

}  // namespace

bool FaultKey::operator==(const FaultKey& other) const {
  return std::tie(operation, setup, call, expected, got) ==
         std::tie(other.operation, other.setup, other.call, other.expected, other.got);
}

bool FaultKey::operator<(const FaultKey& other) const {
  return std::tie(operation, setup, call, expected, got) <
         std::tie(other.operation, other.setup, other.call, other.expected, other.got);
}

FaultKey fault_key(const ExploreResult& explore) {
  FaultKey key;
  if (explore.state != ExploreResult::State::kDiffers || explore.sequence.empty()) return key;
  key.call = explore.sequence.back();
  if (!key.call.empty() && key.call.back() == ';') key.call.pop_back();
  key.operation = operation_of(key.call);
  key.setup = setup_of(explore.sequence);
  key.expected = explore.expected;
  key.got = explore.got;
  return key;
}

std::vector<FaultGroup> fault_groups(const ClassResults& results) {
  std::map<FaultKey, size_t> index;
  std::vector<FaultGroup> groups;
  for (size_t i = 0; i < results.submissions.size(); ++i) {
    const ExploreResult& e = results.submissions[i].explore;
    if (e.state != ExploreResult::State::kDiffers || e.sequence.empty()) continue;
    FaultKey key = fault_key(e);
    const auto [at, added] = index.emplace(key, groups.size());
    if (added) {
      FaultGroup g;
      g.key = std::move(key);
      g.representative = i;
      groups.push_back(std::move(g));
    }
    FaultGroup& g = groups[at->second];
    g.members.push_back(i);
    if (written(e) < written(results.submissions[g.representative].explore)) g.representative = i;
  }
  for (FaultGroup& g : groups) {
    g.explanation =
        g.key.call + " " + g.key.got + ", where it should " + should(g.key.expected) + ".";
  }
  std::stable_sort(groups.begin(), groups.end(), [](const FaultGroup& a, const FaultGroup& b) {
    return a.members.size() > b.members.size();
  });
  return groups;
}

std::string failed_check(const RunResult& run, int* line) {
  if (line != nullptr) *line = 0;
  std::string found;
  size_t start = 0;
  while (start < run.output.size()) {
    size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    const std::string_view text(run.output.data() + start, end - start);
    start = end + 1;
    // A line the library printed any byte of is marked, and never the
    // judge's failure line.
    if (text.rfind("| ", 0) == 0) continue;
    const size_t at = text.rfind(kFailedAt);
    if (at == std::string_view::npos) continue;
    size_t digits = at + kFailedAt.size();
    if (digits < text.size() && text[digits] == ' ') ++digits;
    if (digits == text.size() || digits + kMostDigits < text.size()) continue;
    int number = 0;
    bool all_digits = true;
    for (size_t d = digits; d < text.size(); ++d) {
      if (std::isdigit(static_cast<unsigned char>(text[d])) == 0) {
        all_digits = false;
        break;
      }
      number = number * kDecimal + (text[d] - '0');
    }
    if (!all_digits) continue;
    found = std::string(text);
    if (line != nullptr) *line = number;
  }
  if (!found.empty()) return found;
  switch (run.verdict) {
    case Verdict::kCrash:
      return "crashed (signal " + std::to_string(run.signal) + ")";
    case Verdict::kExit:
      return "exited before its result";
    case Verdict::kTimeout:
      return "timed out";
    case Verdict::kOutputLimit:
      return "output limit exceeded";
    case Verdict::kError:
      return "grading error";
    case Verdict::kFail:
      return "an exception escaped it, or the library broke the protocol";
    case Verdict::kPass:
    case Verdict::kNotBuilt:
      break;
  }
  return "";
}

std::vector<ScenarioFailureGroup> scenario_failure_groups(const ClassResults& results) {
  std::map<std::pair<int, std::string>, size_t> index;
  std::vector<ScenarioFailureGroup> groups;
  for (size_t i = 0; i < results.submissions.size(); ++i) {
    const SubmissionResult& s = results.submissions[i];
    if (s.status != Status::kGraded) continue;
    for (size_t r = 0; r < s.runs.size() && r < results.scenarios.size(); ++r) {
      const RunResult& run = s.runs[r];
      if (run.verdict == Verdict::kPass || run.verdict == Verdict::kNotBuilt ||
          run.verdict == Verdict::kError) {
        continue;
      }
      int line = 0;
      std::string check = failed_check(run, &line);
      const int number = results.scenarios[r].number;
      const auto [at, added] = index.emplace(std::make_pair(number, check), groups.size());
      if (added) groups.push_back({number, std::move(check), line, {}});
      groups[at->second].members.push_back(i);
    }
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ScenarioFailureGroup& a, const ScenarioFailureGroup& b) {
                     if (a.scenario != b.scenario) return a.scenario < b.scenario;
                     return a.members.size() > b.members.size();
                   });
  return groups;
}

std::string faults_csv(const ClassResults& results) {
  std::string csv =
      "kind,group,scenario,count,submission,check,expected,got,explanation,counterexample\n";
  size_t number = 0;
  for (const FaultGroup& g : fault_groups(results)) {
    ++number;
    const std::string program = results.submissions[g.representative].name + "/counterexample.cpp";
    for (const size_t m : g.members) {
      csv += "check," + std::to_string(number) + ",," + std::to_string(g.members.size()) + "," +
             csv_field(results.submissions[m].name) + "," + csv_field(g.key.call) + "," +
             csv_field(g.key.expected) + "," + csv_field(g.key.got) + "," +
             csv_field(g.explanation) + "," + csv_field(program) + "\n";
    }
  }
  number = 0;
  for (const ScenarioFailureGroup& g : scenario_failure_groups(results)) {
    ++number;
    for (const size_t m : g.members) {
      csv += "scenario," + std::to_string(number) + "," + std::to_string(g.scenario) + "," +
             std::to_string(g.members.size()) + "," + csv_field(results.submissions[m].name) + "," +
             csv_field(g.check) + ",,,,\n";
    }
  }
  return csv;
}

}  // namespace dbgrade
