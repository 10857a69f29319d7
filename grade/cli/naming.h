// The names under which submissions are written into the output directory.
#ifndef DBTABLE_GRADE_NAMING_H_
#define DBTABLE_GRADE_NAMING_H_

#include <set>
#include <string>
#include <vector>

namespace dbgrade {

// The files of the output directory that are this program's own; no
// submission is named like one of them.
const std::vector<std::string>& own_file_names();

// The name `directory` is known by: its base name ("alice" for "alice/"),
// or "submission" for a path without one ("/").
std::string base_name(const std::string& directory);

// `base`, or base-2, base-3, ... : the first that is neither in `taken` nor
// one of own_file_names().
std::string unique_name(const std::string& base, const std::set<std::string>& taken);

// One unique name per submission directory, in order: the directory's base
// name, or NAME-2, NAME-3, ... when an earlier submission or one of
// own_file_names() has it already. A path without a base name of its own
// ("/") is named "submission".
std::vector<std::string> unique_names(const std::vector<std::string>& directories);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_NAMING_H_
