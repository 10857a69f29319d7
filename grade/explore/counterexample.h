// A failing call sequence written as a program: standard C++17 that uses
// only the public interface of db_table, so that it builds against any
// library with that interface, with any compiler. It prints every call with
// its answer (a run of equal calls as one loop); the last call is checked:
// the program prints what it answered beside what was expected and exits 1
// if they differ, 0 if they match.
#ifndef DBTABLE_GRADE_EXPLORE_COUNTEREXAMPLE_H_
#define DBTABLE_GRADE_EXPLORE_COUNTEREXAMPLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "explore/library.h"
#include "protocol/calls.h"

namespace dbgrade::explore {

// Each call as a C++ statement on tables t1, t2, ... (numbered in the order
// they are made), as the program writes it; a call that throws for the
// project's library too is wrapped in a try block that catches its type.
// `expected[i]` is the project's library's answer to `calls[i]`.
std::vector<std::string> statements(const std::vector<wire::Call>& calls,
                                    const std::vector<Observed>& expected);

// The last call as an expression on the same table names, e.g.
// `t1.get_row(2)`. `calls` must not be empty.
std::string call_expression(const std::vector<wire::Call>& calls);

// The calls of db_table's members that the program writes: every call but
// the making of an empty table (a declaration), a run of equal calls, or of
// add_column calls on one table with equal answers, written as one loop
// counting once.
size_t written_calls(const std::vector<wire::Call>& calls, const std::vector<Observed>& expected);

// The whole program (see above), with `seed`, `note` (unless "") and the
// sentence of what differs (from `got`, the subject's answer to the last
// call as described() writes it; unless "") in its opening comment.
// `calls` must not be empty.
std::string counterexample_program(const std::vector<wire::Call>& calls,
                                   const std::vector<Observed>& expected, uint64_t seed,
                                   const std::string& note, const std::string& got = "");

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_COUNTEREXAMPLE_H_
