// The yardsticks that db_table::join is measured against, written directly
// over one std::vector<std::string> per column with nothing of the library
// in between.
#ifndef DBTABLE_BENCH_FLOOR_H_
#define DBTABLE_BENCH_FLOOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workloads.h"

namespace bench {

// The row pairs (left, right) of a join result, in result order.
struct RowPairs {
  std::vector<uint32_t> left;
  std::vector<uint32_t> right;
};

// The hash of a row's condition cells: the left columns of `on` for a left
// row, the right columns for a right row.
inline uint64_t floor_hash(const Columns& table, const std::vector<std::pair<size_t, size_t>>& on,
                           bool left_side, size_t row) {
  uint64_t h = 0;
  for (const auto& c : on) {
    const std::string& cell = table[left_side ? c.first : c.second][row];
    h = (h ^ std::hash<std::string_view>()(cell)) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
  }
  return h;
}

constexpr uint32_t kFloorNone = UINT32_MAX;

// The right rows indexed by their condition cells in an open-addressing
// table whose slots hold the first row of each key (rows of one key chained
// in ascending order through `next`), and for each left row the slot of its
// key, or kFloorNone.
struct FloorMatches {
  std::vector<uint32_t> slot_head;
  std::vector<uint32_t> slot_count;
  std::vector<uint32_t> next;
  std::vector<uint32_t> match_slot;
  size_t total = 0;  // rows of the result
};

inline FloorMatches floor_match(const Columns& left, const Columns& right,
                                const std::vector<std::pair<size_t, size_t>>& on) {
  const size_t left_rows = left.empty() ? 0 : left[0].size();
  const size_t right_rows = right.empty() ? 0 : right[0].size();
  constexpr uint32_t kNone = kFloorNone;

  auto right_equal = [&](size_t a, size_t b) {
    return std::all_of(on.begin(), on.end(),
                       [&](const auto& c) { return right[c.second][a] == right[c.second][b]; });
  };
  auto match = [&](size_t l, size_t r) {
    return std::all_of(on.begin(), on.end(),
                       [&](const auto& c) { return left[c.first][l] == right[c.second][r]; });
  };

  size_t capacity = 16;
  while (capacity < right_rows * 2) capacity *= 2;
  const size_t mask = capacity - 1;
  FloorMatches m;
  std::vector<uint32_t>& slot_head = m.slot_head;
  std::vector<uint32_t>& slot_count = m.slot_count;
  std::vector<uint32_t>& next = m.next;
  slot_head.assign(capacity, kNone);
  slot_count.assign(capacity, 0);
  next.assign(right_rows, kNone);
  for (size_t r = right_rows; r-- > 0;) {
    size_t s = floor_hash(right, on, false, r) & mask;
    while (slot_head[s] != kNone && !right_equal(slot_head[s], r)) s = (s + 1) & mask;
    next[r] = slot_head[s];
    slot_head[s] = static_cast<uint32_t>(r);
    ++slot_count[s];
  }

  m.match_slot.assign(left_rows, kNone);
  for (size_t l = 0; l < left_rows; ++l) {
    for (size_t s = floor_hash(left, on, true, l) & mask; slot_head[s] != kNone;
         s = (s + 1) & mask) {
      if (match(l, slot_head[s])) {
        m.match_slot[l] = static_cast<uint32_t>(s);
        m.total += slot_count[s];
        break;
      }
    }
  }
  return m;
}

// The matching row pairs, in result order.
inline void floor_record_pairs(const FloorMatches& m, RowPairs& pairs) {
  pairs.left.reserve(m.total);
  pairs.right.reserve(m.total);
  for (size_t l = 0; l < m.match_slot.size(); ++l) {
    if (m.match_slot[l] == kFloorNone) continue;
    for (uint32_t r = m.slot_head[m.match_slot[l]]; r != kFloorNone; r = m.next[r]) {
      pairs.left.push_back(static_cast<uint32_t>(l));
      pairs.right.push_back(r);
    }
  }
}

// A tight hash join: takes the right table's columns by value (the copy that
// join's by-value parameter costs), indexes the right rows by their
// condition cells (floor_match), probes the left rows in order, and copies
// the result's cells, one column at a time, into columns reserved for the
// exact result size. If `pairs` is given, the matching row pairs are
// recorded there as well (outside any timing).
inline Columns floor_join(const Columns& left, Columns right,
                          const std::vector<std::pair<size_t, size_t>>& on,
                          RowPairs* pairs = nullptr) {
  const size_t left_rows = left.empty() ? 0 : left[0].size();
  constexpr uint32_t kNone = kFloorNone;
  const FloorMatches m = floor_match(left, right, on);
  const std::vector<uint32_t>& match_slot = m.match_slot;
  const size_t total = m.total;

  // One column at a time: each pass keeps one source and one destination
  // column in cache, which is markedly faster than writing whole rows.
  Columns out(left.size() + right.size());
  for (size_t c = 0; c < left.size(); ++c) {
    std::vector<std::string>& to = out[c];
    to.reserve(total);
    for (size_t l = 0; l < left_rows; ++l) {
      if (match_slot[l] == kNone) continue;
      for (uint32_t k = m.slot_count[match_slot[l]]; k > 0; --k) to.push_back(left[c][l]);
    }
  }
  for (size_t c = 0; c < right.size(); ++c) {
    std::vector<std::string>& to = out[left.size() + c];
    to.reserve(total);
    for (size_t l = 0; l < left_rows; ++l) {
      if (match_slot[l] == kNone) continue;
      for (uint32_t r = m.slot_head[match_slot[l]]; r != kNone; r = m.next[r])
        to.push_back(right[c][r]);
    }
  }
  if (pairs != nullptr) floor_record_pairs(m, *pairs);
  return out;
}

// The bare copy of a join result's cells into reserved columns, given the
// row pairs: no join can be faster than building its result.
inline Columns copy_result(const Columns& left, const Columns& right, const RowPairs& pairs) {
  const size_t total = pairs.left.size();
  Columns out(left.size() + right.size());
  for (size_t c = 0; c < left.size(); ++c) {
    std::vector<std::string>& column = out[c];
    column.reserve(total);
    for (size_t k = 0; k < total; ++k) column.push_back(left[c][pairs.left[k]]);
  }
  for (size_t c = 0; c < right.size(); ++c) {
    std::vector<std::string>& column = out[left.size() + c];
    column.reserve(total);
    for (size_t k = 0; k < total; ++k) column.push_back(right[c][pairs.right[k]]);
  }
  return out;
}

}  // namespace bench

#endif  // DBTABLE_BENCH_FLOOR_H_
