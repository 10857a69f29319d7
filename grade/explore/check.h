// The differential check: random call sequences (generator.h) made on a
// submission's library and compared, answer by answer and byte by byte of
// what is printed, with the project's own library; at the first difference,
// the failing sequence is shrunk to one from which no call, table, column,
// byte or row number can be taken away without losing the difference.
#ifndef DBTABLE_GRADE_EXPLORE_CHECK_H_
#define DBTABLE_GRADE_EXPLORE_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "explore/generator.h"
#include "explore/library.h"
#include "model/results.h"
#include "protocol/calls.h"

namespace dbgrade::explore {

// The check's work: how many sequences the search tries, how many replays
// shrinking may make, and how many fresh replays of the counterexample tell
// whether it reproduces. A fixed amount of work, so that the verdict and
// the counterexample depend on the code, the seed and these numbers alone,
// never on the machine's speed or load.
inline constexpr size_t kDefaultSequences = 1500;
inline constexpr size_t kDefaultShrinkReplays = 4000;
inline constexpr size_t kDefaultReproductions = 5;
// A safety cap on the whole check's wall-clock time, far above what its
// work takes on a loaded machine (shrinking a difference, a replay per
// sandboxed process, may take many times the search); a check it stops has
// no verdict.
inline constexpr double kDefaultCapSeconds = 120;

struct CheckSettings {
  uint64_t seed = 1;
  size_t max_sequences = kDefaultSequences;  // 0: no check at all
  size_t max_replays = kDefaultShrinkReplays;
  size_t reproductions = kDefaultReproductions;
  double seconds = kDefaultCapSeconds;  // the cap (--explore-seconds), search to last replay
  GeneratorSettings generator;
  // An earlier counterexample of the same submission, replayed before the
  // search: if it still differs, it is shrunk and is the finding; if not,
  // the search goes on as without it.
  std::vector<wire::Call> earlier;
};

// The first call of a sequence at which the subject did not answer as the
// oracle did.
struct Difference {
  enum class Kind {
    kValue,           // both returned, different values
    kThrown,          // one threw where the other did not, or another type
    kPrinted,         // same answer, different bytes printed
    kNotImplemented,  // the subject lacks the member
    kBroken,          // the subject's process broke (see `ending`)
    kMemoryFault,     // the sanitizers reported a fault and ended it (see `ending`)
  };
  size_t index = 0;  // of the call, in the sequence
  Kind kind = Kind::kValue;
  Observed expected;
  Observed got;   // unless kBroken or kMemoryFault
  Ending ending;  // kBroken, kMemoryFault: how it broke
};

// A sequence as replayed: the calls that could be made (those naming live
// tables, and no behaviour decision unless asked for), the oracle's answer to
// each, and the first difference, after which nothing is kept.
struct Replay {
  std::vector<wire::Call> calls;
  std::vector<Observed> expected;
  std::optional<Difference> difference;
  size_t calls_made = 0;  // calls the subject answered
};

// Makes `calls` on a fresh oracle and a fresh subject and compares them.
// A subject that throws std::runtime_error (the grader's failure) is tried
// once more on a fresh library; then the error is thrown.
Replay replay(const std::vector<wire::Call>& calls, const LibraryFactory& subject,
              const GeneratorSettings& generator);

// What a whole check found: the counts, and the shrunk failing sequence if
// one was found (`found->difference` is then set), with how often fresh
// replays of it showed the difference again.
struct Finding {
  uint64_t seed = 0;
  size_t calls = 0;         // calls the subject answered, shrinking and replays included
  size_t sequences = 0;     // sequences generated
  size_t planned = 0;       // sequences the settings asked for
  size_t replays = 0;       // replays made while shrinking
  double cap_seconds = 0;   // the cap in force
  bool unfinished = false;  // the cap stopped the check before its work was done
  std::string error;        // the grader could not carry the check out: why; else ""
  std::optional<Replay> found;
  size_t reproductions = 0;      // replays of `found` on fresh libraries
  size_t reproduced = 0;         // of those, how many differed at its last call in the same way
  bool earlier_matches = false;  // CheckSettings::earlier was replayed and did not differ
};

// Runs the check on `subject`, as `settings` say. A difference is replayed
// and shrunk on libraries from `exact` (unless unset: from `subject`),
// whose output must be exact (Library::exact_output), so that the call that
// differs is known. The same seed and settings give the same finding,
// unless the cap stops the check (`unfinished`). A library the grader
// cannot start or run (std::runtime_error from the factory or the library),
// on a second try too, ends the check with `error` set.
Finding check(const LibraryFactory& subject, const CheckSettings& settings,
              const LibraryFactory& exact = nullptr);

// Shrinks a failing replay (see above), within `max_replays` replays, and
// until `cap_seconds` from now at the latest (then `capped`, if given, is
// set). Returns the smallest one found; it differs at its last call, with a
// difference of the same kind at a call of the same operation as
// `failing`'s.
Replay shrink(const Replay& failing, const LibraryFactory& subject,
              const GeneratorSettings& generator, size_t max_replays, double cap_seconds,
              size_t* replays_made, size_t* calls_made, bool* capped = nullptr);

// The check's result for the reports: counts, summary, expected and got,
// the sequence and the counterexample program.
ExploreResult to_result(const Finding& finding);

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_CHECK_H_
