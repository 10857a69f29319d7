// Deterministic data for the benchmarks: short ASCII cells (8 to 20 bytes)
// drawn from a fixed-seed generator, so that every run, every subject and
// every machine sees the same tables.
#ifndef DBTABLE_BENCH_WORKLOADS_H_
#define DBTABLE_BENCH_WORKLOADS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colliding_keys.h"
#include "database.h"
#include "variants.h"

namespace bench {

// One std::vector<std::string> per column: the plain layout that the
// baselines work on.
using Columns = std::vector<std::vector<std::string>>;

// splitmix64: small, fast and the same on every platform (unlike the
// standard distributions, whose output is left to the library).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n > 0. The modulo bias is irrelevant here.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

constexpr size_t kMinCell = 8;
constexpr size_t kMaxCell = 20;

// A cell of random length in [kMinCell, kMaxCell] over [a-z0-9].
inline std::string random_cell(Rng& rng) {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  const size_t length = kMinCell + rng.below(kMaxCell - kMinCell + 1);
  std::string cell(length, ' ');
  for (char& ch : cell) ch = kAlphabet[rng.below(36)];
  return cell;
}

// A cell that differs from key_cell(j) for every j != id: six base-36 digits
// of `id` followed by random filler up to a random length in
// [kMinCell, kMaxCell].
inline std::string key_cell(size_t id, Rng& rng) {
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string cell = random_cell(rng);
  for (size_t k = 0; k < 6; ++k) {
    cell[k] = kDigits[id % 36];
    id /= 36;
  }
  return cell;
}

inline Columns random_columns(size_t columns, size_t rows, uint64_t seed) {
  Rng rng(seed);
  Columns out(columns);
  for (auto& column : out) {
    column.reserve(rows);
    for (size_t r = 0; r < rows; ++r) column.push_back(random_cell(rng));
  }
  return out;
}

inline std::vector<std::string> column_names(const char* prefix, size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// A db_table holding `columns` under `names`, built through add_row2.
inline db_table to_table(const Columns& columns, const std::vector<std::string>& names) {
  return build_table<db_table>(columns, names);
}

// The three join shapes.
enum class JoinKind { kFk, kMulti, kDup };

inline const char* join_kind_name(JoinKind kind) {
  switch (kind) {
    case JoinKind::kFk:
      return "fk";
    case JoinKind::kMulti:
      return "multi";
    case JoinKind::kDup:
      return "dup";
  }
  return "?";
}

// Two tables of three columns each, left "a0".."a2" and right "b0".."b2",
// and the condition that joins them.
struct JoinData {
  Columns left;
  Columns right;
  std::vector<std::string> left_names;
  std::vector<std::string> right_names;
  std::string cond;                           // as join() takes it
  std::vector<std::pair<size_t, size_t>> on;  // the same, as column positions
};

// The key cells and the condition of each shape, drawn from `rng`:
// fk:    right "b0" holds n distinct keys; every left row takes the key of a
//        random right row, so each left row has exactly one partner.
// multi: the conditions a0=b0,a1=b1; the first key has 16 values, the pair
//        (b0, b1) is distinct in every right row, and each left row copies
//        the pair of a random right row: again one partner per left row.
// dup:   10% of the right rows carry one of n/1000 hot keys (about 100 rows
//        each), the rest distinct keys; 9% of the left rows ask for a hot
//        key, the rest for a distinct one: about ten result rows per left
//        row.
inline void make_fk_keys(JoinData& d, size_t n, Rng& rng) {
  for (size_t j = 0; j < n; ++j) d.right[0].push_back(key_cell(j, rng));
  for (size_t i = 0; i < n; ++i) d.left[0].push_back(d.right[0][rng.below(n)]);
  d.cond = "a0=b0";
  d.on = {{0, 0}};
}

inline void make_multi_keys(JoinData& d, size_t n, Rng& rng) {
  std::vector<std::string> regions;
  for (size_t k = 0; k < 16; ++k) regions.push_back(random_cell(rng));
  // A random permutation of pair numbers, so that neither key follows
  // the row order.
  std::vector<size_t> pair(n);
  for (size_t j = 0; j < n; ++j) pair[j] = j;
  for (size_t j = n; j > 1; --j) std::swap(pair[j - 1], pair[rng.below(j)]);
  for (size_t j = 0; j < n; ++j) {
    d.right[0].push_back(regions[pair[j] % 16]);
    d.right[1].push_back(key_cell(pair[j] / 16, rng));
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t j = rng.below(n);
    d.left[0].push_back(d.right[0][j]);
    d.left[1].push_back(d.right[1][j]);
  }
  d.cond = "a0=b0,a1=b1";
  d.on = {{0, 0}, {1, 1}};
}

inline void make_dup_keys(JoinData& d, size_t n, Rng& rng) {
  const size_t hot = n / 1000 > 0 ? n / 1000 : 1;
  std::vector<std::string> hot_keys;
  for (size_t h = 0; h < hot; ++h) hot_keys.push_back(key_cell(n + h, rng));
  std::vector<size_t> cold;  // right rows with a distinct key
  for (size_t j = 0; j < n; ++j) {
    if (rng.below(10) == 0) {
      d.right[0].push_back(hot_keys[rng.below(hot)]);
    } else {
      cold.push_back(j);
      d.right[0].push_back(key_cell(j, rng));
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (rng.below(100) < 9 || cold.empty()) {
      d.left[0].push_back(hot_keys[rng.below(hot)]);
    } else {
      d.left[0].push_back(d.right[0][cold[rng.below(cold.size())]]);
    }
  }
  d.cond = "a0=b0";
  d.on = {{0, 0}};
}

// The tables of one shape, n rows on each side.
inline JoinData make_join_data(JoinKind kind, size_t n) {
  JoinData d;
  d.left_names = column_names("a", 3);
  d.right_names = column_names("b", 3);
  Rng rng(0x5EED0000ULL + static_cast<uint64_t>(kind) * 1000003ULL + n);
  d.left.assign(3, {});
  d.right.assign(3, {});
  for (auto& c : d.left) c.reserve(n);
  for (auto& c : d.right) c.reserve(n);

  switch (kind) {
    case JoinKind::kFk:
      make_fk_keys(d, n, rng);
      break;
    case JoinKind::kMulti:
      make_multi_keys(d, n, rng);
      break;
    case JoinKind::kDup:
      make_dup_keys(d, n, rng);
      break;
  }
  // Payload: whatever columns are not keys get random cells.
  for (auto* side : {&d.left, &d.right}) {
    for (auto& column : *side) {
      while (column.size() < n) column.push_back(random_cell(rng));
    }
  }
  return d;
}

// The key cells of the worst-case joins, all 8 bytes long and distinct:
// random bytes (1 to 255), or cells made to share one home slot in the
// join's index (the low 32 bits of their hash are 0) under a known seed:
// the fixed seed of the seeded build, or 0, which is the hash as it stood
// before it was seeded.
enum class KeyMaker { kRandom, kCollidingFixedSeed, kCollidingSeed0 };

inline const char* key_maker_name(KeyMaker keys) {
  switch (keys) {
    case KeyMaker::kRandom:
      return "random";
    case KeyMaker::kCollidingFixedSeed:
      return "colliding";
    case KeyMaker::kCollidingSeed0:
      return "colliding_seed0";
  }
  return "?";
}

// The fk shape over such keys: n distinct right keys in "b0", every left
// row taking the key of a random right row, payload in the other columns.
inline JoinData make_key_data(KeyMaker keys, size_t n) {
  constexpr size_t kKeyBytes = 8;
  JoinData d;
  d.left_names = column_names("a", 3);
  d.right_names = column_names("b", 3);
  Rng rng(0xC0111DE0ULL + static_cast<uint64_t>(keys) * 1000003ULL + n);
  d.left.assign(3, {});
  d.right.assign(3, {});
  dbtable_test::CollidingCells colliding(keys == KeyMaker::kCollidingSeed0 ? 0 : kFixedSeed);
  for (size_t j = 0; j < n; ++j) {
    if (keys == KeyMaker::kRandom) {
      std::string cell(kKeyBytes, ' ');
      for (char& ch : cell) ch = static_cast<char>(1 + rng.below(255));
      d.right[0].push_back(cell);
    } else {
      d.right[0].push_back(colliding.next(0));
    }
  }
  for (size_t i = 0; i < n; ++i) d.left[0].push_back(d.right[0][rng.below(n)]);
  d.cond = "a0=b0";
  d.on = {{0, 0}};
  for (auto* side : {&d.left, &d.right}) {
    for (auto& column : *side) {
      while (column.size() < n) column.push_back(random_cell(rng));
    }
  }
  return d;
}

}  // namespace bench

#endif  // DBTABLE_BENCH_WORKLOADS_H_
