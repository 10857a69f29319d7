// Writing and removing the program's output files. The output directory may
// be shared, and whoever else can write into it may plant links there: no
// call here follows a link in any component of the path it is given (the
// program makes the paths of --out and --junit canonical first), so that
// nothing outside the directory named is written or removed through one.
#ifndef DBTABLE_GRADE_WRITE_FILE_H_
#define DBTABLE_GRADE_WRITE_FILE_H_

#include <filesystem>
#include <string_view>

#include "base/fd.h"

namespace dbgrade {

// The folder `dir` opened component by component, from the root or the
// working directory, following no link; with `make`, the missing ones made
// (0755, less the umask). Throws std::runtime_error naming `dir` when a
// component is a link, no folder, or cannot be opened or made.
Fd open_folder_nofollow(const std::filesystem::path& dir, bool make = false);

// Writes `content` to `path`, replacing it whole: written beside it, as
// PATH.part (created anew, never through what was there), then renamed over
// it, so that a reader (or an interrupted grading) never sees half a file,
// and a link at PATH is replaced, not followed. Throws std::runtime_error.
void write_file(const std::filesystem::path& path, std::string_view content);

// Makes the folder `dir` and the missing ones above it, following no link.
// Throws std::runtime_error.
void make_folders(const std::filesystem::path& dir);

// Removes `path`: a file or a link itself, or a folder with everything in
// it, descending by descriptor and following no link. Nothing when it does
// not exist. Throws std::runtime_error when it cannot.
void remove_tree(const std::filesystem::path& path);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_WRITE_FILE_H_
