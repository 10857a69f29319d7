// Winnowing (Schleimer, Wilkerson and Aiken, SIGMOD 2003): a document's
// fingerprints are a subset of the hashes of its k-grams of tokens, chosen so
// that every run of matching tokens at least `window + k - 1` long shares at
// least one fingerprint with its match, and no match shorter than `k` does.
// Choosing the smallest hash of every window makes the choice depend on the
// window's content alone, so a moved or reordered function keeps its
// fingerprints.
#ifndef DBTABLE_GRADE_SIMILARITY_FINGERPRINTS_H_
#define DBTABLE_GRADE_SIMILARITY_FINGERPRINTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "similarity/tokens.h"

namespace dbgrade::similarity {

struct WinnowSettings {
  size_t k = 15;       // tokens of a k-gram: the noise threshold
  size_t window = 12;  // k-grams of a window: matches of k + window - 1 tokens are always seen
};

// One chosen k-gram: its hash and the index of its first token.
struct Fingerprint {
  uint64_t hash = 0;
  size_t token = 0;
};

// The fingerprints of `tokens`, in order of position, each k-gram at most
// once. A document shorter than one k-gram has none. Robust winnowing: a
// window keeps the previous window's fingerprint while it is still a
// smallest hash, and otherwise takes its rightmost smallest, so a run of one
// repeated token gives one fingerprint a window's length, not one per token.
std::vector<Fingerprint> winnow(const std::vector<Token>& tokens, const WinnowSettings& settings);

}  // namespace dbgrade::similarity

#endif  // DBTABLE_GRADE_SIMILARITY_FINGERPRINTS_H_
