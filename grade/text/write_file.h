// Writing one of the program's output files.
#ifndef DBTABLE_GRADE_WRITE_FILE_H_
#define DBTABLE_GRADE_WRITE_FILE_H_

#include <filesystem>
#include <string_view>

namespace dbgrade {

// Writes `content` to `path`, replacing it whole: written beside it, then
// renamed over it, so that a reader (or an interrupted grading) never sees
// half a file. Throws std::runtime_error.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_WRITE_FILE_H_
