// The constants of a submission's sources for the differential check: the
// string, character and integer literals that the project's tokeniser finds
// in them, read as values (explore/constants.h bounds how many).
#ifndef DBTABLE_GRADE_GRADING_SOURCE_CONSTANTS_H_
#define DBTABLE_GRADE_GRADING_SOURCE_CONSTANTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "explore/constants.h"

namespace dbgrade {

// The constants of `sources` (any bytes), the literals of the first source
// first.
explore::Constants source_constants(const std::vector<std::string_view>& sources);

// The bytes of the regular file `path`, at most `limit` of them; "" if it
// cannot be read. A link is not followed.
std::string read_source(const std::string& path, size_t limit);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_GRADING_SOURCE_CONSTANTS_H_
