// The names under which submissions are written into the output directory.
#ifndef DBTABLE_GRADE_NAMING_H_
#define DBTABLE_GRADE_NAMING_H_

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "model/identity.h"

namespace dbgrade {

// The names no submission may have in the output directory `out`: those of
// own_file_names(), the first component of `junit` (--junit FILE; "" for
// none) when that file lies under `out`, and each of them followed by
// ".part", the name under which a file is written before it replaces the
// old one. Paths are compared with their links resolved.
std::vector<std::string> reserved_names(const std::filesystem::path& out, const std::string& junit);

// Where `junit` lies under `out`: its path from there, or "" when it lies
// elsewhere.
std::filesystem::path path_under(const std::filesystem::path& out, const std::string& junit);

// The name `directory` is known by: its base name ("alice" for "alice/";
// an archive's without .zip, .tar, .tar.gz or .tgz, unless that leaves "",
// "." or "..": "...zip" keeps its whole name), or "submission" for a path
// without one ("/"); made safe (safe_name) when it cannot name a folder.
std::string base_name(const std::string& directory);

// Why base_name(`directory`) is not the directory's own name without its
// archive ending, for standard error and the submission's report ("without
// its archive's ending its name would be \"..\", which names no folder");
// "" when it is.
std::string renamed_because(const std::string& directory);

// `base`, or base-2, base-3, ... : the first that is neither in `taken` nor
// one of own_file_names() (nor one of those followed by ".part").
std::string unique_name(const std::string& base, const std::set<std::string>& taken);

// One unique name per submission directory, in order: the directory's base
// name, or NAME-2, NAME-3, ... when an earlier submission or one of
// `reserved` has it already. A path without a base name of its own ("/")
// is named "submission".
std::vector<std::string> unique_names(const std::vector<std::string>& directories,
                                      const std::vector<std::string>& reserved = {});

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_NAMING_H_
