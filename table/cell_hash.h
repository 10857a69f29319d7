// The hash of one cell, as the join's index computes it. It lives in a
// header of its own so that tests and benchmarks can compute the same
// values (to build keys that collide, for instance); it is not installed.
//
// The functions are pure: the seed is an argument, and whatever chooses it
// (see hash_seed() in database.cpp) stays out of this header.
#ifndef DBTABLE_TABLE_CELL_HASH_H_
#define DBTABLE_TABLE_CELL_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace dbtable_internal {

constexpr size_t kWord = sizeof(uint64_t);
constexpr unsigned kHalfWordBits = 32;
constexpr unsigned kByteBits = 8;

constexpr uint64_t kMixMultiplier = 0xD6E8FEB86659FD93ULL;
constexpr uint64_t kLengthFactor = 0x9E3779B97F4A7C15ULL;  // 2^64 / golden ratio
constexpr uint64_t kFinalOffset = 0x632BE59BD9B4E019ULL;

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A multiply-xorshift mixer: every input bit reaches every output bit.
inline uint64_t mix64(uint64_t x) {
  x ^= x >> kHalfWordBits;
  x *= kMixMultiplier;
  x ^= x >> kHalfWordBits;
  return x;
}

// A fast hash of a short byte string: whole 8-byte words, the last one
// overlapping the one before it, so that every byte counts once or twice and
// no byte-by-byte loop runs for cells of 8 bytes or more. Chaining the cells
// of a row, each cell's hash seeding the next, hashes the row.
inline uint64_t hash_cell(const std::string& cell, uint64_t seed) {
  constexpr size_t kHalfWord = kWord / 2;
  const char* p = cell.data();
  size_t n = cell.size();
  uint64_t h = seed ^ (n * kLengthFactor);
  if (n >= kWord) {
    while (n > kWord) {
      h = mix64(h ^ load64(p));
      p += kWord;
      n -= kWord;
    }
    h = mix64(h ^ load64(p + n - kWord));
  } else if (n >= kHalfWord) {
    h = mix64(h ^ ((load32(p) << kHalfWordBits) | load32(p + n - kHalfWord)));
  } else if (n > 0) {
    const uint64_t a = static_cast<unsigned char>(p[0]);
    const uint64_t b = static_cast<unsigned char>(p[n / 2]);
    const uint64_t c = static_cast<unsigned char>(p[n - 1]);
    h = mix64(h ^ (a << (2 * kByteBits) | b << kByteBits | c));
  }
  return mix64(h + kFinalOffset);
}

}  // namespace dbtable_internal

#endif  // DBTABLE_TABLE_CELL_HASH_H_
