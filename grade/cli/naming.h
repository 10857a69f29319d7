// The names under which submissions are written into the output directory.
#ifndef DBTABLE_GRADE_NAMING_H_
#define DBTABLE_GRADE_NAMING_H_

#include <string>
#include <vector>

namespace dbgrade {

// The files of the output directory that are this program's own; no
// submission is named like one of them.
const std::vector<std::string>& own_file_names();

// One unique name per submission directory or archive, in order: the base
// name (an archive's without .zip, .tar, .tar.gz or .tgz), or NAME-2, NAME-3, ... when an earlier
// submission or one of own_file_names() has it already. A path without a base name of its own
// ("/") is named "submission".
std::vector<std::string> unique_names(const std::vector<std::string>& directories);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_NAMING_H_
