/*
 * Builds the JSON document that PrairieLearn reads as a submission's result. A submission with
 * missing files leaves early through prairielearn_not_gradable_json, its build log split into
 * format errors. Any other goes through platform_tests, whose tests become JSON entries while
 * their scores are summed for the overall fraction. Both ways end in dumped, and the tests' texts,
 * the build log and the format errors are cut to byte limits before they are added.
 */
#include "report/prairielearn.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "model/policy.h"
#include "report/platform_result.h"

namespace dbgrade {

namespace {

using Json = nlohmann::ordered_json;

// The lines of `text`, empty ones left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string dumped(const Json& doc) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, which a program's output can
  // contain; the default handler would throw and no document would be returned.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string prairielearn_not_gradable_json(const std::vector<std::string>& format_errors,
                                           const Isolation& isolation) {
  Json errors = Json::array();
  // Each line is the grader's, with the submission's file names quoted in
  // it; few, and each short, whatever the submission holds.
  constexpr size_t kMaxErrors = 50;
  constexpr size_t kMaxErrorBytes = 2048;
  for (size_t i = 0; i < format_errors.size() && i < kMaxErrors; ++i) {
    errors.push_back(cut_text(format_errors[i], kMaxErrorBytes));
  }
  Json doc;
  doc["gradable"] = false;
  doc["score"] = 0.0;
  doc["message"] = "Not graded: the submission's files are missing or are not a submission.";
  doc["output"] = isolation_text(isolation) + "\n";
  doc["format_errors"] = std::move(errors);
  return dumped(doc);
}

std::string prairielearn_json(const ClassResults& results, const SubmissionResult& submission,
                              const Isolation& isolation) {
  if (submission.status == Status::kMissingFiles) {
    return prairielearn_not_gradable_json(lines_of(submission.build_log), isolation);
  }
  const std::vector<PlatformTest> platform = platform_tests(results, submission);
  // Every text shares the budget, so that the whole stays under 1 MB
  // whatever the submission printed.
  const size_t texts = platform.size() + 1;
  // For 11 tests there are 12 texts, the extra one being the build log, so each may take 921600 /
  // 24 = 38400 bytes unless kMaxResultTextBytes is smaller. Halving the budget leaves room for the
  // other fields and for JSON escaping, which writes a line end or a quote as two bytes.
  const size_t each = std::min(kMaxResultTextBytes, kMaxPrairieLearnBytes / (2 * texts));
  const bool built = submission.status == Status::kGraded;
  Json tests = Json::array();
  int earned = 0;
  for (const PlatformTest& test : platform) {
    earned += test.score;
    tests.push_back({{"name", test.name},
                     {"description", test.number <= static_cast<int>(results.scenarios.size())
                                         ? "scenario " + std::to_string(test.number)
                                         : std::string("the library's answers against the "
                                                       "project's own, call by call")},
                     {"points", test.score},
                     {"max_points", test.max_score},
                     {"message", test.passed ? "passed" : "failed"},
                     {"output", cut_text(test.text, each)}});
  }
  const int possible = possible_points(results);
  std::string output = isolation_text(isolation) + "\n";
  if (!built) output += "\n" + cut_text(submission.build_log, each);
  Json doc;
  doc["gradable"] = true;
  // The fraction uses the same scores that are listed in the tests: 45 earned of 60 gives 0.75. A
  // course worth no points gives 0 instead of a division by zero.
  doc["score"] = possible > 0 ? static_cast<double>(earned) / possible : 0.0;
  doc["message"] = !built ? "Not built: see the compiler's output below."
                          : std::to_string(earned) + " of " + std::to_string(possible) + " points.";
  doc["output"] = output;
  doc["tests"] = std::move(tests);
  return dumped(doc);
}

}  // namespace dbgrade
