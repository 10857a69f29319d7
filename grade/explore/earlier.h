// A counterexample's calls as a file of their own (calls.json beside
// counterexample.cpp), so that grading the submission again replays them
// first: a JSON list of strings, each one call as the wire codec encodes it,
// in hexadecimal. The file lives in the output, but it is read as untrusted
// input: bounded, checked call by call, and anything wrong makes it none.
#ifndef DBTABLE_GRADE_EXPLORE_EARLIER_H_
#define DBTABLE_GRADE_EXPLORE_EARLIER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/calls.h"

namespace dbgrade::explore {

// The most bytes, and the most calls, that such a file may hold.
inline constexpr size_t kMaxEarlierBytes = size_t{4} << 20U;
inline constexpr size_t kMaxEarlierCalls = 10000;

// `calls` as calls.json holds them: a JSON list of each call's protocol
// bytes in hexadecimal, its tables numbered 1, 2, ... in the order made.
std::string calls_json(const std::vector<wire::Call>& calls);

// The calls of `text`. Returns false, with `error` saying what is wrong,
// when it is not such a list within the bounds above; `out` is then empty.
bool parse_calls_json(std::string_view text, std::vector<wire::Call>& out, std::string& error);

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_EARLIER_H_
