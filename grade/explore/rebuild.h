// Shrinking moves that make a table in fewer calls: a row and the sets that
// fill it written as one add_row2. Each gives candidate sequences only; the
// shrinker replays them and keeps one that still differs.
#ifndef DBTABLE_GRADE_EXPLORE_REBUILD_H_
#define DBTABLE_GRADE_EXPLORE_REBUILD_H_

#include <cstddef>
#include <set>
#include <vector>

#include "protocol/calls.h"

namespace dbgrade::explore {

// The handles made from `h`: itself, its copies, the joins it took part in,
// and so on.
std::set<wire::Handle> derived_from(const std::vector<wire::Call>& calls, wire::Handle h);

// When `calls[i]` adds a row (add_row, or add_row2 with a value per column):
// the sequence with that call made an add_row2 that holds the values the
// later sets of that row write, and those sets gone; first with every such
// set folded in, then with the first one only. Otherwise none.
std::vector<std::vector<wire::Call>> row_with_its_sets(const std::vector<wire::Call>& calls,
                                                       size_t i);
}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_REBUILD_H_
