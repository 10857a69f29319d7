#include "grading/scenarios.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "base/fd.h"

namespace dbgrade {

namespace {

constexpr int kHexBase = 16;
// A scenario longer than this is not shown line by line.
constexpr size_t kMostScenarioLines = 400;

// Reads a C string literal starting at `pos` (its opening quote) into
// `value`; returns the position after the closing quote, or npos.
size_t read_literal(const std::string& s, size_t pos, std::string& value) {
  value.clear();
  for (size_t i = pos + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\n') return std::string::npos;
    if (c != '\\' || i + 1 == s.size()) {
      value += c;
      continue;
    }
    const char e = s[++i];
    if (e == 'n') {
      value += '\n';
    } else if (e == 't') {
      value += '\t';
    } else if (e == 'x') {
      int byte = 0;
      while (i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) != 0) {
        byte = byte * kHexBase + std::stoi(std::string(1, s[++i]), nullptr, kHexBase);
      }
      value += static_cast<char>(byte);
    } else {
      value += e;
    }
  }
  return std::string::npos;
}

// The lines of the scenario whose SCENARIO( is at `at`: from the start of
// its line to the end of the line that holds the next SCENARIO_END (at most
// kMostScenarioLines of them), and the number of its first line.
void scenario_source(const std::string& source, size_t at, Scenario& scenario) {
  static const std::string kEnd = "SCENARIO_END";
  const size_t start = source.rfind('\n', at) == std::string::npos ? 0 : source.rfind('\n', at) + 1;
  scenario.line =
      1 + static_cast<int>(std::count(source.begin(),
                                      source.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
  const size_t end_mark = source.find(kEnd, at);
  if (end_mark == std::string::npos) return;
  size_t end = source.find('\n', end_mark);
  if (end == std::string::npos) end = source.size();
  std::istringstream lines(source.substr(start, end - start));
  for (std::string line; std::getline(lines, line);) {
    if (scenario.source.size() == kMostScenarioLines) {
      scenario.source.clear();
      return;
    }
    scenario.source.push_back(line);
  }
}

}  // namespace

std::vector<Scenario> parse_scenarios(const std::string& source) {
  static const std::string kOpen = "SCENARIO(\"";
  std::vector<Scenario> scenarios;
  for (size_t at = source.find(kOpen); at != std::string::npos; at = source.find(kOpen, at + 1)) {
    std::string label;
    size_t i = read_literal(source, at + kOpen.size() - 1, label);
    if (i == std::string::npos) continue;
    while (i < source.size() && (source[i] == ',' || source[i] == ' ')) ++i;
    size_t digits = i;
    while (digits < source.size() &&
           std::isdigit(static_cast<unsigned char>(source[digits])) != 0) {
      ++digits;
    }
    if (digits == i || digits >= source.size() || source[digits] != ')') continue;
    const int number = static_cast<int>(scenarios.size()) + 1;
    Scenario scenario{number, label, std::stoi(source.substr(i, digits - i))};
    scenario_source(source, at, scenario);
    scenarios.push_back(std::move(scenario));
  }
  return scenarios;
}

std::vector<Scenario> read_scenarios(const std::string& path) {
  std::string text;
  if (!read_file(path, text)) {
    throw std::runtime_error("cannot read the grader's scenarios from " + path);
  }
  std::vector<Scenario> scenarios = parse_scenarios(text);
  if (scenarios.empty()) throw std::runtime_error(path + " holds no scenario");
  return scenarios;
}

}  // namespace dbgrade
