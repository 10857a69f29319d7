#include "grading/scenarios.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

#include "base/fd.h"

namespace dbgrade {

namespace {

constexpr int kHexBase = 16;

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
    scenarios.push_back({number, label, std::stoi(source.substr(i, digits - i))});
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
