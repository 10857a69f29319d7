// The check's systematic phase: sequences made before the random search,
// the same for every seed, in which every operation of the operation table
// meets every class of argument that faults hide behind, on a table that is
// empty, one with rows, a copy of one, and a copy of an empty table filled
// afterwards; every shape of join side; and the sizes that the submission's
// own numbers name.
//
// For each member of the operation table, each argument it takes is given
// every value of its kind in turn, the others a plain one:
//   - text: empty; a NUL inside, at the end, alone; bytes of 0x80 and above,
//     valid and invalid UTF-8; a blank at either end; each separator of a
//     join condition and of printing, alone and between letters; lengths
//     just under and over 255, 256, 1023 and 1024; the table's own names
//     and names a case, a byte, a prefix or a blank away from them; the
//     submission's strings and numbers;
//   - row numbers: 0, the last row, the end, past it, the bounds of 8, 16,
//     31, 32 and 64 bits, and the submission's numbers with their
//     neighbours;
//   - characters: each separator, a letter, NUL and bytes of 0x80 and above,
//     with lines built around them (alone, between, doubled, at either end);
//   - lists: each text above as one element, as a row of the table's width
//     (first and last), lists of equal or case-different elements, and lists
//     just under and over 64, 256 and 1024 elements long;
//   - tables: an empty one, the table itself, one with the same names, one
//     with other names, its copy.
// A call that answers nothing (it may have changed a table) is followed by
// a print of its table, and of the original of a copy, so that what it did
// shows byte for byte. A new member of the table gets its share by its
// arguments' kinds alone.
#ifndef DBTABLE_GRADE_EXPLORE_SYSTEMATIC_H_
#define DBTABLE_GRADE_EXPLORE_SYSTEMATIC_H_

#include <vector>

#include "explore/generator.h"

namespace dbgrade::explore {

// The systematic phase's sequences, in the order they are made: a function
// of `settings` (the behaviour decisions, and the submission's constants)
// alone, never of a seed. Each ends with a kFree of every table it left.
std::vector<Sequence> systematic_phase(const GeneratorSettings& settings);

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_SYSTEMATIC_H_
