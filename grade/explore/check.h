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
#include <vector>

#include "explore/generator.h"
#include "explore/library.h"
#include "grading/results.h"
#include "protocol/calls.h"

namespace dbgrade::explore {

// How many replays shrinking may make, at most.
inline constexpr size_t kDefaultShrinkReplays = 4000;

struct CheckSettings {
  uint64_t seed = 1;
  double seconds = 2.0;      // for the search (--explore-seconds); shrinking, 5 times as long
  size_t max_sequences = 0;  // 0: as many as `seconds` allows
  size_t max_replays = kDefaultShrinkReplays;
  GeneratorSettings generator;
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
  };
  size_t index = 0;  // of the call, in the sequence
  Kind kind = Kind::kValue;
  Observed expected;
  Observed got;   // unless kBroken
  Ending ending;  // kBroken: how it broke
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
// Throws what the factory or the library throws (std::runtime_error).
Replay replay(const std::vector<wire::Call>& calls, const LibraryFactory& subject,
              const GeneratorSettings& generator);

// What a whole check found: the counts, and the shrunk failing sequence if
// one was found (`found->difference` is then set).
struct Finding {
  uint64_t seed = 0;
  size_t calls = 0;      // calls the subject answered, shrinking included
  size_t sequences = 0;  // sequences generated
  size_t replays = 0;    // replays made while shrinking
  std::optional<Replay> found;
};

// Runs the check on `subject`, as `settings` say. A difference is replayed
// and shrunk on libraries from `exact` (unless unset: from `subject`),
// whose output must be exact (Library::exact_output), so that the call that
// differs is known. The same seed gives the same sequences; the same seed
// and max_sequences give the same finding.
Finding check(const LibraryFactory& subject, const CheckSettings& settings,
              const LibraryFactory& exact = nullptr);

// Shrinks a failing replay (see above), within `max_replays` replays and
// until `deadline_seconds` from now. Returns the smallest one found; it
// differs at its last call, with a difference of the same kind at a call of
// the same operation as `failing`'s.
Replay shrink(const Replay& failing, const LibraryFactory& subject,
              const GeneratorSettings& generator, size_t max_replays, double deadline_seconds,
              size_t* replays_made, size_t* calls_made);

// The check's result for the reports: counts, summary, expected and got,
// the sequence and the counterexample program.
ExploreResult to_result(const Finding& finding);

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_CHECK_H_
