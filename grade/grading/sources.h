// A fingerprint of what a submission's grading reads: the regular files at
// the top of its directory, as build_submission copies them.
#ifndef DBTABLE_GRADE_SOURCES_H_
#define DBTABLE_GRADE_SOURCES_H_

#include <string>
#include <string_view>

namespace dbgrade {

// The SHA-256, in hexadecimal, of the names and contents of the regular
// files at the top of `directory` (links and other kinds of file are left
// out, as the build leaves them out), taken in the order of their names; a
// file larger than kMaxFileBytes counts by its name and size alone. Two
// directories with the same digest are graded alike. Throws
// std::runtime_error when the hash cannot be made.
std::string sources_digest(const std::string& directory);

// The SHA-256 of `bytes`, in hexadecimal. Throws std::runtime_error when the
// hash cannot be made.
std::string sha256_hex(std::string_view bytes);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_SOURCES_H_
