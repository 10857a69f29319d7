// The content of a submission's identity: one digest of exactly what its
// grading reads, the files copy_submission took (after the class was
// found, the archive unpacked and the library files' folder found), by
// their paths from the submission's top and their bytes, with what the copy
// said of the rest. --resume, --replay, result.json, scores.json's
// sources_sha256 and the build cache all use it. Also the digest of a
// folder's top-level files, for the grader's own sources.
#ifndef DBTABLE_GRADE_SOURCES_H_
#define DBTABLE_GRADE_SOURCES_H_

#include <string>
#include <string_view>

#include "grading/submission_files.h"

namespace dbgrade {

// The digest of a submission as graded: of `copied`, the copy that
// copy_submission made in `copy`: each of its files by its path from the
// submission's top ("hw3/database.cpp") and its bytes, in the order of
// their names, then the copy's notes and why it was refused, so that a
// change to anything its grading reads or says changes it. Throws
// std::runtime_error when the hash cannot be made or the copy read.
std::string copy_digest(const std::string& copy, const SubmissionCopy& copied);

// The digest of `submission` as it is now (copy_digest), found as a
// grading finds it: copied into `scratch`, which must not exist yet, and
// which is removed again. Throws std::runtime_error when the grader cannot
// copy it (a full scratch disk, say).
std::string submission_digest(const std::string& submission, const std::string& scratch);

// The SHA-256, in hexadecimal, of the names and contents of the regular
// files at the top of `directory` (links and other kinds of file are left
// out), taken in the order of their names; a file larger than kMaxFileBytes
// counts by its name and size alone. For the host's own sources and the
// headers a dispatch is compiled from; a submission's content is
// copy_digest's. Throws std::runtime_error when the hash cannot be made.
std::string sources_digest(const std::string& directory);

// The SHA-256 of `bytes`, in hexadecimal. Throws std::runtime_error when the
// hash cannot be made.
std::string sha256_hex(std::string_view bytes);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_SOURCES_H_
