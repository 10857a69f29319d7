// The names under which submissions are written into the output directory.
#ifndef DBTABLE_GRADE_NAMING_H_
#define DBTABLE_GRADE_NAMING_H_

#include <filesystem>
#include <string>
#include <vector>

namespace dbgrade {

// The files of the output directory that are this program's own; no
// submission is named like one of them.
const std::vector<std::string>& own_file_names();

// The names no submission may have in the output directory `out`: those of
// own_file_names(), the first component of `junit` (--junit FILE; "" for
// none) when that file lies under `out`, and each of them followed by
// ".part", the name under which a file is written before it replaces the
// old one. Paths are compared with their links resolved.
std::vector<std::string> reserved_names(const std::filesystem::path& out, const std::string& junit);

// Where `junit` lies under `out`: its path from there, or "" when it lies
// elsewhere.
std::filesystem::path path_under(const std::filesystem::path& out, const std::string& junit);

// One unique name per submission directory, in order: the directory's base
// name, or NAME-2, NAME-3, ... when an earlier submission or one of
// `reserved` has it already. A path without a base name of its own ("/")
// is named "submission".
std::vector<std::string> unique_names(const std::vector<std::string>& directories,
                                      const std::vector<std::string>& reserved = own_file_names());

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_NAMING_H_
