/*
 * Converts one submission's result into the JSON document that GitHub Classroom's reporter reads.
 * The list from platform_tests becomes the "tests" array, and the scores summed on the way decide
 * the overall status against the possible points. Ordered JSON keeps the fields in the order they
 * are added.
 */
#include "report/github_classroom.h"

#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "model/policy.h"
#include "report/platform_result.h"

namespace dbgrade {

namespace {

using Json = nlohmann::ordered_json;

// The reporter shows a test's time as the command grader writes it: "1.25s".
std::string seconds_text(double seconds) {
  // Fixed notation keeps two decimals even for whole numbers: 2 becomes "2.00s".
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << seconds << "s";
  return text.str();
}

}  // namespace

std::string github_classroom_json(const ClassResults& results, const SubmissionResult& submission,
                                  const Isolation& isolation) {
  const bool built = submission.status == Status::kGraded;
  Json tests = Json::array();
  int score = 0;
  for (const PlatformTest& test : platform_tests(results, submission)) {
    score += test.score;
    // Test numbers start at 1, and the differential check comes right after the scenarios. With 12
    // scenarios, test 12 reads runs[11], while test 13 gives k = 12 and takes the check's time.
    const size_t k = static_cast<size_t>(test.number) - 1;
    const double seconds = k < submission.runs.size() && built ? submission.runs[k].seconds
                           : k == results.scenarios.size()     ? submission.explore.seconds
                                                               : 0.0;
    tests.push_back({{"name", test.name},
                     {"status", test.passed ? "pass" : "fail"},
                     {"score", test.score},
                     {"max_score", test.max_score},
                     {"message", cut_text(test.text)},
                     {"line_no", 0},
                     {"test_code", "dbtable-grade scenario " + std::to_string(test.number)},
                     {"filename", ""},
                     {"execution_time", seconds_text(seconds)}});
  }
  const int possible = possible_points(results);
  std::string output = isolation_text(isolation) + "\n";
  if (!built) output += "\n" + cut_text(submission.build_log);

  Json doc;
  doc["version"] = 1;
  // "error" is the grader's own failure; a submission that does not build
  // fails, as one that fails its scenarios does.
  doc["status"] = submission.status == Status::kNotGraded ? "error"
                  : built && score == possible            ? "pass"
                                                          : "fail";
  doc["max_score"] = possible;
  doc["output"] = output;
  doc["tests"] = std::move(tests);
  // Strings may hold bytes that are not UTF-8, on which dump would throw by default; the replace
  // handler writes U+FFFD for them instead.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace dbgrade
