// Similarity hints between the submissions of a class: which pairs of
// source files are near copies once identifiers are renamed, literals
// changed, comments and layout dropped and functions reordered. Each file's
// winnowed fingerprints (fingerprints.h) are compared with every other's
// through one index of all of them, so a class costs about its total size,
// not the square of it.
//
// A hint is for a person to look at, never a verdict: code handed out to
// everyone (the starter) and code that most of the class shares (the
// interface's declarations, the usual loops) are left out before anything
// is counted.
#ifndef DBTABLE_GRADE_SIMILARITY_SIMILARITY_H_
#define DBTABLE_GRADE_SIMILARITY_SIMILARITY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "similarity/fingerprints.h"

namespace dbgrade::similarity {

struct Settings {
  WinnowSettings winnow;
  // A pair is listed when the fingerprints they share are at least this share
  // of the smaller file's, and at least `min_shared` of them.
  double threshold = 0.5;
  size_t min_shared = 10;
  // A fingerprint found in more than this share of the class (and in more
  // than three files) is common code, and counts for no pair.
  double common_share = 0.5;
  // Only this many bytes of each file are read: a file of megabytes of
  // junk costs no more than one of this size.
  size_t max_bytes = size_t{1} << 20U;
};

// One pair of files that share many fingerprints. `a` < `b`, indices into
// the files given.
struct Pair {
  size_t a = 0;
  size_t b = 0;
  size_t shared = 0;     // distinct fingerprints in both
  size_t counted_a = 0;  // distinct fingerprints of a that count (not starter, not common)
  size_t counted_b = 0;
  // shared / min(counted_a, counted_b): 1 when the smaller is all in the other.
  [[nodiscard]] double share() const;
};

// The pairs of `files` at or above the threshold, most similar first (ties
// in the order of the files). `starter` is the code every student was given
// ("" for none): its fingerprints count for no pair.
std::vector<Pair> similar_pairs(const std::vector<std::string_view>& files,
                                std::string_view starter, const Settings& settings = {});

// The lines of each file of a pair that its shared fingerprints cover: one
// flag per line of the file (its lines being what '\n' ends).
struct MatchedLines {
  std::vector<bool> a;
  std::vector<bool> b;
};

// The lines of `a` and `b` covered by k-grams whose fingerprints both hold
// (and `starter` does not), read as similar_pairs() reads them.
MatchedLines matched_lines(std::string_view a, std::string_view b, std::string_view starter,
                           const Settings& settings = {});

}  // namespace dbgrade::similarity

#endif  // DBTABLE_GRADE_SIMILARITY_SIMILARITY_H_
