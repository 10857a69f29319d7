// Answers and strings written as a reader sees them in a report: bytes
// escaped so that every one is visible, answers as "returns ..." or
// "throws ...". The counterexample program writes what it gets in the same
// words, so that the two compare as text.
#ifndef DBTABLE_GRADE_EXPLORE_DESCRIBE_H_
#define DBTABLE_GRADE_EXPLORE_DESCRIBE_H_

#include <string>
#include <vector>

#include "explore/library.h"

namespace dbgrade::explore {

// `s` in double quotes: printable ASCII as it is, except '"' and '\' which
// get a backslash; \n and \t; every other byte as \xHH (two lower-case hex
// digits). The result is printable ASCII.
std::string shown(const std::string& s);

// {"a", "b"}: each element shown(), separated by ", ".
std::string shown(const std::vector<std::string>& list);

// "returns 3", "returns {\"a\"}", "returns normally" (for an operation that
// returns nothing), "throws invalid_index", "is not implemented", followed by
// ", prints \"...\"" when anything was printed.
std::string described(const Observed& got);

// How a broken library ended: "crashed with signal 11 (SIGSEGV)", "exited
// with status 0", "did not answer in time", "printed more than it may",
// "broke the protocol: ...".
std::string described(const Ending& ending);

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_DESCRIBE_H_
