// The grader's scenarios, read from the grader's own source, so that the
// labels and points this program prints are those of the scenarios it
// compiles.
#ifndef DBTABLE_GRADE_SCENARIOS_H_
#define DBTABLE_GRADE_SCENARIOS_H_

#include <string>
#include <vector>

#include "model/results.h"

namespace dbgrade {

// Every `SCENARIO("label", points)` of `source`, numbered from 1 in order.
// Escapes in the label (\" \\ \n \t \xNN) are resolved.
std::vector<Scenario> parse_scenarios(const std::string& source);

// parse_scenarios() of the file at `path`. Throws std::runtime_error if it
// cannot be read or holds no scenario.
std::vector<Scenario> read_scenarios(const std::string& path);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_SCENARIOS_H_
