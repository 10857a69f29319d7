// Random sequences of calls to every public operation of db_table, on
// several tables at once, made by looking at the tables as they grow: each
// call is made on the project's own library as soon as it is drawn, so that
// the next one can aim at what the tables now hold (names that exist, rows
// at the end and past it, conditions on real columns). The answers it got
// come with the sequence: they are what every library must answer.
#ifndef DBTABLE_GRADE_EXPLORE_GENERATOR_H_
#define DBTABLE_GRADE_EXPLORE_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "explore/constants.h"
#include "explore/library.h"
#include "explore/oracle.h"
#include "protocol/calls.h"

namespace dbgrade::explore {

struct GeneratorSettings {
  // Also draw inputs whose result is one of the project's behaviour
  // decisions rather than the interface's plain contract: add_row2 with a
  // row of the wrong length or with a NUL byte, and a join condition with a
  // piece that has no right name.
  bool decisions = false;
  // The submission's own constants, drawn beside the pools (and made
  // systematically, see systematic.h); none if unset.
  std::shared_ptr<const Constants> constants;
};

// A sequence of calls and the project's library's answer to each.
// Invariant: expected.size() == calls.size(); every call names only tables
// that exist at its point.
struct Sequence {
  std::vector<wire::Call> calls;
  std::vector<Observed> expected;
};

// Sequence number `index` of the run seeded `seed`: `length` calls, then
// one kFree for each table left. The same arguments give the same sequence
// on every machine. From 200 calls on, a sequence grows its tables past
// the common fixed-buffer sizes: dozens of rows and columns, joins of
// thousands of rows; and, in some, a table of more than 256 rows or 256
// columns, names and values of more than 1024 bytes, a join's result grown
// past 1024 rows, a condition of ten pieces and a thousand writes of one
// cell.
Sequence generate(uint64_t seed, uint64_t index, size_t length, const GeneratorSettings& settings);

// True if `call`, made now on `oracle`'s tables, is answered by one of the
// behaviour decisions (see GeneratorSettings::decisions): add_row2 with a
// row whose length is not the column count or that holds a NUL byte; a join
// of tables without a shared name on a condition whose count of "=" is the
// count of "," plus one, with a piece that has no right name.
bool is_decision(const wire::Call& call, Oracle& oracle);

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_GENERATOR_H_
