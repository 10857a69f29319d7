// What a submission is known by: its name, the folder of the output
// directory that holds its results, and the digest of the files its grading
// read (grading/identity.h). A name comes from a file name, a folder's or an
// archive's, or is read back from the output directory; it is the
// student's, and is checked wherever it comes from before any path is made
// of it.
#ifndef DBTABLE_GRADE_MODEL_IDENTITY_H_
#define DBTABLE_GRADE_MODEL_IDENTITY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbgrade {

// The files of the output directory that are this program's own; no
// submission is named like one of them.
const std::vector<std::string>& own_file_names();

// The longest name a submission may have, and the longest safe_name()
// makes: room left under the file system's 255 bytes for ".zip" and ".part",
// and then for unique_name's "-NNN".
inline constexpr size_t kMaxNameBytes = 240;
inline constexpr size_t kMaxSafeNameBytes = 200;

// Why `name` cannot name a submission's folder of the output directory:
// empty, "." or "..", holding a '/', a NUL or another control byte, longer
// than kMaxNameBytes, or one of own_file_names() (or one of them followed by
// ".part"). "" when it can.
std::string name_problem(std::string_view name);

// `name` made fit to name a folder: each '/' and control byte replaced by
// '_', cut to kMaxSafeNameBytes (at a character's start), and "submission" for
// a name left empty, "." or "..". One of own_file_names() stays as it is:
// unique_name gives it a suffix as it does for any clash.
std::string safe_name(std::string_view name);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_MODEL_IDENTITY_H_
