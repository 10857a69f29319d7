// dbtable-grade --replay OUT/NAME: the counterexample that the differential
// check wrote for submission NAME, compiled against that submission's
// sources (found through OUT/scores.json, and refused when they are gone or
// no longer the ones graded) in a box like the compiler's, then run in a
// box like a scenario's, with the same limits.
#ifndef DBTABLE_GRADE_REPLAY_H_
#define DBTABLE_GRADE_REPLAY_H_

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "grading/build.h"
#include "run/process.h"

namespace dbgrade {

// A replay that cannot be made as asked: no such graded submission, no
// counterexample, sources gone or changed. The message says which.
class ReplayRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReplayTarget {
  std::string name;            // NAME, as scores.json has it
  std::string counterexample;  // OUT/NAME/counterexample.cpp
  std::string submission;      // the submission's directory, as graded
  std::string digest;          // SHA-256 of its files when graded
  // The limits its scenarios ran with, as scores.json records them; unset
  // when it records none.
  std::optional<Limits> limits;
};

// Finds what OUT/NAME (`graded`) replays. Throws ReplayRefused.
ReplayTarget find_replay_target(const std::string& graded);

struct ReplaySettings {
  BuildSettings build;              // the compiler, its mounts and limits
  Limits run_limits;                // the box the program runs in: a scenario's
  std::vector<std::string> hidden;  // as ScenarioRun::hidden
  std::string work;                 // a scratch directory of its own (made here)
};

// Copies the submission, checks it is the one graded, builds the
// counterexample with it and runs it; writes the program's output to `out`
// and what happened to `err`. Returns 0 when the program says its call
// now matches, 1 when it still differs (or ended otherwise). Throws
// ReplayRefused when the sources changed, std::runtime_error when the
// grader cannot build or run it.
int replay(const Runner& runner, const ReplaySettings& settings, const ReplayTarget& target,
           std::ostream& out, std::ostream& err);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_REPLAY_H_
