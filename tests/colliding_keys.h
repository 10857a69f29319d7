// Cells made to collide in the join's index, for a known seed of its cell
// hash: an attacker's inputs, for the tests and benchmarks of the join's
// worst case.
//
// The hash of an 8-byte cell is mix64(mix64(seed ^ 8 K ^ word) + F), and
// mix64 is a bijection (an xorshift by 32 bits is its own inverse, and
// multiplying by an odd number is undone by multiplying by its inverse
// modulo 2^64). So any wanted hash value can be turned back into the one
// 8-byte cell that has it; values whose cell would hold a NUL byte are
// skipped.
#ifndef DBTABLE_TESTS_COLLIDING_KEYS_H_
#define DBTABLE_TESTS_COLLIDING_KEYS_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "cell_hash.h"

namespace dbtable_test {

// The inverse of `odd` modulo 2^64, by Newton's iteration: each step doubles
// the number of correct low bits, from 3 (odd * odd = 1 mod 8).
constexpr uint64_t inverse_of_odd(uint64_t odd) {
  uint64_t x = odd;
  for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
  return x;
}

inline uint64_t unmix64(uint64_t x) {
  using dbtable_internal::kHalfWordBits;
  constexpr uint64_t kInverse = inverse_of_odd(dbtable_internal::kMixMultiplier);
  static_assert(kInverse * dbtable_internal::kMixMultiplier == 1, "not the inverse");
  x ^= x >> kHalfWordBits;
  x *= kInverse;
  x ^= x >> kHalfWordBits;
  return x;
}

// The 8-byte cell c with hash_cell(c, seed) == hash, if it holds no NUL.
inline std::optional<std::string> cell_with_hash(uint64_t hash, uint64_t seed) {
  const uint64_t before_final = unmix64(hash) - dbtable_internal::kFinalOffset;
  const uint64_t word =
      unmix64(before_final) ^ seed ^ (dbtable_internal::kWord * dbtable_internal::kLengthFactor);
  std::string cell(sizeof word, ' ');
  std::memcpy(cell.data(), &word, sizeof word);
  if (cell.find('\0') != std::string::npos) return std::nullopt;
  return cell;
}

// Distinct 8-byte cells with chosen low 32 bits of their hash under
// `seed`: cells with the same low bits share their home slot in any index
// of up to 2^32 slots, and cells with consecutive low bits fill consecutive
// slots. Every cell handed out has a hash of its own, hence is distinct.
class CollidingCells {
 public:
  explicit CollidingCells(uint64_t seed) : seed_(seed) {}

  std::string next(uint32_t low_bits) {
    for (;;) {
      const uint64_t hash = (++high_ << kLowBits) | low_bits;
      if (std::optional<std::string> cell = cell_with_hash(hash, seed_)) return *cell;
    }
  }

 private:
  static constexpr unsigned kLowBits = 32;
  uint64_t seed_;
  uint64_t high_ = 0;
};

}  // namespace dbtable_test

#endif  // DBTABLE_TESTS_COLLIDING_KEYS_H_
