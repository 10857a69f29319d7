// The submission's own constants: the values of the string, character and
// integer literals of its source, which the check draws beside its pools
// (as names, values, row numbers and sizes), so that a fault behind
// `if (name == "total")` or a table of exactly 100 rows is reached whatever
// the seed. They are read from untrusted text: every count and size here is
// bounded, so that a source of millions of literals or of huge numbers costs
// the check no more than one of a few.
#ifndef DBTABLE_GRADE_EXPLORE_CONSTANTS_H_
#define DBTABLE_GRADE_EXPLORE_CONSTANTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbgrade::explore {

// The most strings and numbers kept, the longest string kept, and the
// largest number kept (a larger one names no size or row a check can make).
inline constexpr size_t kMaxConstantStrings = 256;
inline constexpr size_t kMaxConstantNumbers = 64;
inline constexpr size_t kMaxConstantBytes = 2048;
inline constexpr uint64_t kMaxConstantNumber = uint64_t{1} << 40U;

struct Constants {
  // Distinct values, in the order of their first literal; none empty.
  std::vector<std::string> strings;
  // Distinct integers n, in the order of their first literal, each followed
  // by its neighbours n - 1 and n + 1 where they are new: n is kept only
  // while it is at most kMaxConstantNumber.
  std::vector<uint64_t> numbers;

  [[nodiscard]] bool empty() const { return strings.empty() && numbers.empty(); }
};

// The constants of the literals given as the source spells them (`"to\x74al"`,
// `u8"x"`, `R"(raw)"`, `'|'`, `0x64`, `1'000u`): strings and characters
// decoded to their bytes (the escapes of C++, a wide literal's code units as
// their low bytes), integers in any base with any suffix. What does not read
// as a literal (a floating number, a user-defined literal's suffix, broken
// escapes) is read as far as it goes or left out; nothing throws. At most
// `kMaxConstantStrings` strings and `kMaxConstantNumbers` numbers (with their
// neighbours) are kept, the first ones met.
Constants constants_from_literals(const std::vector<std::string_view>& literals);

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_CONSTANTS_H_
