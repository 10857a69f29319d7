// A fingerprint of a submission's files, recorded in scores.json when it is
// graded, so that a later replay of its counterexample can tell whether the
// sources it finds are still the ones that were graded.
#ifndef DBTABLE_GRADE_DIGEST_H_
#define DBTABLE_GRADE_DIGEST_H_

#include <string>

namespace dbgrade {

// SHA-256, in hexadecimal, of the regular files at the top of `dir` in the
// order of their names, each as its name, its size and its bytes (so that
// no two sets of files give the same input). Throws std::runtime_error
// when a file cannot be read.
std::string sources_digest(const std::string& dir);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_DIGEST_H_
