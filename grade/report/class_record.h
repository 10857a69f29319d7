// The records a class's output directory is rebuilt from:
//
//   NAME/result.json  one submission's complete result, every byte of it,
//                     with when, how and from which sources it was graded
//   class.json        the class: its submissions (name, path and, for one
//                     split out of a platform's download, the student) in
//                     order, and the seed and the boxes of its last grading
//
// Texts that are not UTF-8 (a library's output, a file name) are kept byte
// for byte: as {"bytes": "..."}, each byte the code point of its value.
#ifndef DBTABLE_GRADE_CLASS_RECORD_H_
#define DBTABLE_GRADE_CLASS_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/results.h"
#include "report/outputs.h"

namespace dbgrade {

// result.json of `s`, graded on `scenarios`.
std::string record_json(const std::vector<Scenario>& scenarios, const SubmissionResult& s);

// A record read back: the submission and the scenarios it was graded on.
// Throws std::runtime_error when `text` is not a whole record.
struct Record {
  std::vector<Scenario> scenarios;
  SubmissionResult result;
};
Record parse_record(std::string_view text);

// One submission of a class.
struct ClassEntry {
  std::string name;  // its folder in the output directory
  std::string path;  // its directory, absolute
  Origin origin{};   // the platform's student, when it came from a download
};

struct Manifest {
  std::optional<uint64_t> seed;  // of the class's last grading with the check
  // How its last grading's boxes applied the limits, for scores.json when
  // the class is scored again with no box; none before its first grading.
  std::optional<Enforcement> enforcement;
  std::vector<ClassEntry> entries;  // in the class's order
};

std::string manifest_json(const Manifest& manifest);
// Throws std::runtime_error when `text` is not a manifest.
Manifest parse_manifest(std::string_view text);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_CLASS_RECORD_H_
