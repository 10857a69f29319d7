// The machinery behind db_table::join: a hash join over an open-addressing
// index, and the sort-based join that it hands over to when the index stops
// paying its way. Part of database.cpp, split out of it to keep that file
// readable; nothing else includes it and it is not installed. Like the rest
// of database.cpp's helpers it lives in an unnamed namespace, so that a
// program which compiles the library twice (a benchmark that sets two
// builds side by side) keeps one copy for each.
#ifndef DBTABLE_TABLE_HASH_JOIN_H_
#define DBTABLE_TABLE_HASH_JOIN_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cell_hash.h"

#ifdef DBTABLE_TEST_FALLBACK_COUNTER
#include <atomic>
// Test builds only: the number of joins that finished by sorting. Defined in
// database.cpp under the name the definition gives.
extern std::atomic<size_t> DBTABLE_TEST_FALLBACK_COUNTER;
#endif

namespace {

// One join condition, resolved to column positions on both sides.
struct ResolvedCondition {
  size_t left;
  size_t right;

  friend bool operator==(const ResolvedCondition& a, const ResolvedCondition& b) {
    return a.left == b.left && a.right == b.right;
  }
  friend bool operator<(const ResolvedCondition& a, const ResolvedCondition& b) {
    return a.left != b.left ? a.left < b.left : a.right < b.right;
  }
};

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The first 8 bytes of a cell as a number whose order is the byte-wise order
// of the cells: big-endian, padded with zero bytes. Cells hold no NUL, so a
// cell that ends within the 8 bytes sorts before every longer cell that it
// begins, as it should; equal numbers leave the order to the bytes after.
inline uint64_t order_prefix(const std::string& cell) {
  using dbtable_internal::kByteBits;
  using dbtable_internal::kWord;
  const size_t n = std::min(cell.size(), kWord);
  uint64_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    v |= uint64_t{static_cast<unsigned char>(cell[k])} << (kByteBits * (kWord - 1 - k));
  }
  return v;
}

// The equality join of db_table::join, with row numbers of type Index (32
// bits whenever the right table allows it, to keep the arrays small).
//
// Build: every right row is hashed on its condition cells into an
// open-addressing table (linear probing, load at most 1/2) whose slots hold
// the first row of each distinct key; the rows of one key are chained in
// ascending order through next_, and the key's row count is kept at its
// first row. Probe: every left row is looked up once and records the first
// right row of its key. Emit: the result is written one column at a time
// (for each left row, its partners in ascending order), which keeps one
// source and one destination column in cache at a time.
//
// The order of the result is exactly the nested loop's: left rows in order,
// and for each the matching right rows in ascending order. The temporary
// arrays take 4 bytes per slot (2 to 4 per right row), 8 bytes per right
// row, 4 more per right row of a repeated key, and 4 bytes per left row; a
// std::string alone is 32 bytes, so they stay below the size of the right
// table's condition cells when the left table is no longer than the right.
//
// Lookups run in batches: the hashes of a batch are computed and their
// slots prefetched first, then the rows the slots point to, so that the
// cache misses of a batch overlap instead of following one another.
//
// The bound. The cell hash is seeded at random once per process, so keys
// cannot be chosen to collide; but a seed only makes a bad run unlikely.
// Every insertion and lookup counts the slots of other keys that it passes
// over. When one of them passes over more than kWalkLimit, or all of them
// together over more than the budget (kVisitsPerRow per row of either
// table, plus kWalkLimit squared), the index is dropped and the join is
// done again by sorting (sort_join), whose cost does not depend on the
// keys. Either way the work is O((|left| + |right|) log |right|) hash
// computations and cell comparisons plus the result's size, and the result
// is the same, row for row.
//
// With a random hash at load 1/2 or below, an insertion passes over 0.5
// slots on average and a lookup 1.5 at most (Knuth's figures for linear
// probing), far below kVisitsPerRow; and passing over kWalkLimit slots
// takes a run of 256 occupied slots, whose probability at load 1/2 is of
// the order of (0.5 e^0.5)^256, about 4e-22. Random keys practically never
// reach the sorting; keys made to collide reach it after at most the
// budget's worth of wasted steps.
template <class Index, class Columns>
class HashJoin {
 public:
  HashJoin(const Columns& left, size_t left_rows, Columns& right, size_t right_rows,
           const std::vector<ResolvedCondition>& conditions, uint64_t seed)
      : left_(left),
        left_rows_(left_rows),
        right_(right),
        right_rows_(right_rows),
        conditions_(conditions),
        seed_(seed),
        visits_left_(kVisitsPerRow * (left_rows + right_rows) + kWalkLimit * kWalkLimit) {}

  // Appends the joined rows to `result_columns` (left's columns, then
  // right's, all empty) and returns how many rows it appended. Cells of the
  // right table are moved out on their last use: the right table is the
  // join's own copy.
  size_t run(Columns& result_columns) {
    size_t total = 0;
    if (build_index() && probe_all(total)) {
      lay_out_groups();
      // The slots are not needed any more; release them before the result
      // takes its memory.
      std::vector<Index>().swap(slots_);
    } else {
      total = sort_join();
    }
    if (total == 0) return 0;
    emit(result_columns, total);
    return total;
  }

 private:
  static constexpr Index kNone = std::numeric_limits<Index>::max();
  // Flags in a match_ entry (and, for kSeen, in a slot): row numbers stay
  // below 2^(bits - 2), see db_table::join.
  static constexpr Index kLast = static_cast<Index>(Index(1) << (sizeof(Index) * 8 - 1));
  static constexpr Index kSingle = static_cast<Index>(Index(1) << (sizeof(Index) * 8 - 2));
  static constexpr Index kSeen = kLast;
  static constexpr Index kRowMask = static_cast<Index>(~(kLast | kSingle));
  static constexpr size_t kBatch = 16;
  static constexpr size_t kMinSlots = 16;
  static constexpr size_t kVisitsPerRow = 4;
#ifdef DBTABLE_WEAK_HASH
  // Every key collides: the first collision hands the join to sort_join,
  // so that the tests of this build run it on every join with two keys.
  static constexpr size_t kWalkLimit = 0;
#else
  static constexpr size_t kWalkLimit = 256;
#endif

  [[nodiscard]] static uint64_t hash_of(const std::string& cell, uint64_t h) {
#ifdef DBTABLE_WEAK_HASH
    (void)cell;
    (void)h;
    return 0;
#else
    return dbtable_internal::hash_cell(cell, h);
#endif
  }

  [[nodiscard]] uint64_t right_hash(size_t row) const {
    uint64_t h = seed_;
    for (const ResolvedCondition& c : conditions_) h = hash_of(right_[c.right].container[row], h);
    return h;
  }

  [[nodiscard]] uint64_t left_hash(size_t row) const {
    uint64_t h = seed_;
    for (const ResolvedCondition& c : conditions_) h = hash_of(left_[c.left].container[row], h);
    return h;
  }

  [[nodiscard]] bool right_keys_equal(size_t a, size_t b) const {
    return std::all_of(conditions_.begin(), conditions_.end(), [&](const ResolvedCondition& c) {
      const std::vector<std::string>& cells = right_[c.right].container;
      return cells[a] == cells[b];
    });
  }

  [[nodiscard]] bool keys_equal(size_t left_row, size_t right_row) const {
    return std::all_of(conditions_.begin(), conditions_.end(), [&](const ResolvedCondition& c) {
      return left_[c.left].container[left_row] == right_[c.right].container[right_row];
    });
  }

  [[nodiscard]] const std::string& first_right_key(Index row) const {
    return right_[conditions_[0].right].container[row];
  }

  // Takes `passed` slots off the budget; false once it is spent.
  bool charge(size_t passed) {
    if (passed > visits_left_) return false;
    visits_left_ -= passed;
    return true;
  }

  // False if an insertion walked too far: the index is to be given up.
  bool build_index() {
    size_t capacity = kMinSlots;
    while (capacity < right_rows_ * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, kNone);
    next_.assign(right_rows_, kNone);
    count_.assign(right_rows_, 0);
    // Walking backwards and pushing onto the front of each chain leaves
    // every chain in ascending row order.
    std::array<uint64_t, kBatch> hashes{};
    for (size_t end = right_rows_; end > 0;) {
      const size_t begin = end > kBatch ? end - kBatch : 0;
      for (size_t row = end; row-- > begin;) {
        hashes[end - 1 - row] = right_hash(row);
        prefetch(&slots_[hashes[end - 1 - row] & mask_]);
      }
      for (size_t row = end; row-- > begin;) {
        if (!insert(row, hashes[end - 1 - row])) return false;
      }
      end = begin;
    }
    return true;
  }

  bool insert(size_t row, uint64_t hash) {
    size_t passed = 0;
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Index head = slots_[slot];
      if (head == kNone) {
        slots_[slot] = static_cast<Index>(row);
        count_[row] = 1;
        return charge(passed);
      }
      if (right_keys_equal(row, head)) {
        next_[row] = head;
        count_[row] = static_cast<Index>(count_[head] + 1);
        slots_[slot] = static_cast<Index>(row);
        return charge(passed);
      }
      if (passed++ == kWalkLimit) return false;
    }
  }

  // Records each left row's first partner with its flags and adds the
  // number of result rows to `total`; false if a lookup walked too far. The
  // left rows are probed from the last, so that the first probe to reach a
  // key is that key's last use.
  bool probe_all(size_t& total) {
    match_.assign(left_rows_, kNone);
    if (right_rows_ == 0) return true;
    std::array<uint64_t, kBatch> hashes{};
    for (size_t end = left_rows_; end > 0;) {
      const size_t begin = end > kBatch ? end - kBatch : 0;
      for (size_t row = end; row-- > begin;) {
        hashes[end - 1 - row] = left_hash(row);
        prefetch(&slots_[hashes[end - 1 - row] & mask_]);
      }
      for (size_t row = end; row-- > begin;) {
        const Index head = slots_[hashes[end - 1 - row] & mask_];
        if (head != kNone) prefetch(&first_right_key(head & kRowMask));
      }
      for (size_t row = end; row-- > begin;) {
        if (!probe(row, hashes[end - 1 - row], total)) return false;
      }
      end = begin;
    }
    return true;
  }

  bool probe(size_t row, uint64_t hash, size_t& total) {
    size_t passed = 0;
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Index entry = slots_[slot];
      if (entry == kNone) return charge(passed);
      const Index head = entry & kRowMask;
      if (keys_equal(row, head)) {
        const Index size = count_[head];
        Index m = head;
        if ((entry & kSeen) == 0) {
          m |= kLast;
          slots_[slot] = entry | kSeen;
        }
        if (size == 1) m |= kSingle;
        match_[row] = m;
        total += size;
        return charge(passed);
      }
      if (passed++ == kWalkLimit) return false;
    }
  }

  // Copies the rows of every key that has more than one row and a partner
  // into one run of grouped_, in chain (ascending) order, and keeps the
  // run's start in next_ at the key's first row. Emitting such a key then
  // reads consecutive entries, whose cells can be fetched in parallel,
  // instead of following the chain one dependent load at a time, once for
  // every left row and column that uses the key.
  void lay_out_groups() {
    size_t rows = 0;
    for (const Index entry : slots_) {
      if (entry != kNone && (entry & kSeen) != 0 && count_[entry & kRowMask] > 1) {
        rows += count_[entry & kRowMask];
      }
    }
    if (rows == 0) return;
    grouped_.resize(rows);
    size_t offset = 0;
    for (const Index entry : slots_) {
      if (entry == kNone || (entry & kSeen) == 0) continue;
      const Index head = entry & kRowMask;
      const Index size = count_[head];
      if (size <= 1) continue;
      Index j = head;
      for (Index k = 0; k < size; ++k) {
        grouped_[offset + k] = j;
        j = next_[j];
      }
      next_[head] = static_cast<Index>(offset);
      offset += size;
    }
  }

  // ---------------------------------------------------------------------
  // The join without the index. The right rows are sorted by their
  // condition cells (byte-wise, condition after condition, ties broken by
  // row number so that the rows of one key come out in ascending order),
  // and each left row's partners are found by binary search: O(|right| log
  // |right|) comparisons to sort, O(log |right|) for each left row, whatever
  // the keys. It leaves the arrays as lay_out_groups() does, so that emit()
  // writes either result alike: the sorted rows are grouped_, a key's rows
  // are one run of it, and the run's start and length are kept in next_ and
  // count_ at the key's first row. The arrays of the index are released
  // first; with 32-bit row numbers, the arrays here take 28 bytes per right
  // row while sorting, then 20 per right row and 4 per left row: still below
  // the right table's condition cells when the left table is no longer.

  struct SortEntry {
    uint64_t prefix;  // order_prefix() of the row's first condition cell
    Index row;
  };

  // Returns the number of result rows.
  size_t sort_join() {
#ifdef DBTABLE_TEST_FALLBACK_COUNTER
    DBTABLE_TEST_FALLBACK_COUNTER.fetch_add(1, std::memory_order_relaxed);
#endif
    std::vector<Index>().swap(slots_);
    std::vector<Index>().swap(next_);
    std::vector<Index>().swap(count_);
    std::vector<Index>().swap(match_);
    sort_right_rows();
    return find_partners();
  }

  // Three-way comparison of the condition cells of right rows a and b.
  [[nodiscard]] int compare_right(size_t a, size_t b) const {
    for (const ResolvedCondition& c : conditions_) {
      const std::vector<std::string>& cells = right_[c.right].container;
      const int order = cells[a].compare(cells[b]);
      if (order != 0) return order;
    }
    return 0;
  }

  // Three-way comparison of the condition cells of right row `right_row`
  // with those of left row `left_row`.
  [[nodiscard]] int compare_right_left(size_t right_row, size_t left_row) const {
    for (const ResolvedCondition& c : conditions_) {
      const int order =
          right_[c.right].container[right_row].compare(left_[c.left].container[left_row]);
      if (order != 0) return order;
    }
    return 0;
  }

  void sort_right_rows() {
    const std::vector<std::string>& first = right_[conditions_[0].right].container;
    std::vector<SortEntry> entries(right_rows_);
    for (size_t row = 0; row < right_rows_; ++row) {
      entries[row] = SortEntry{order_prefix(first[row]), static_cast<Index>(row)};
    }
    // The prefixes decide most comparisons without a look at the cells.
    std::sort(entries.begin(), entries.end(), [this](const SortEntry& a, const SortEntry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int order = compare_right(a.row, b.row);
      return order != 0 ? order < 0 : a.row < b.row;
    });
    grouped_.resize(right_rows_);
    prefixes_.resize(right_rows_);
    for (size_t k = 0; k < right_rows_; ++k) {
      grouped_[k] = entries[k].row;
      prefixes_[k] = entries[k].prefix;
    }
  }

  // For each of `count` prefixes, the first sorted position whose prefix is
  // not below it (right_rows_ if there is none). The searches of a batch
  // go down the levels of the bisection together, without branches, and
  // each prefetches its next probe, so that their cache misses overlap.
  void lower_bounds(const std::array<uint64_t, kBatch>& prefix, size_t count,
                    std::array<size_t, kBatch>& found) const {
    const uint64_t* keys = prefixes_.data();
    found.fill(0);
    size_t length = right_rows_;
    while (length > 1) {
      const size_t half = length / 2;
      for (size_t k = 0; k < count; ++k) {
        found[k] += keys[found[k] + half] < prefix[k] ? half : 0;
        prefetch(&keys[found[k] + (length - half) / 2]);
      }
      length -= half;
    }
    for (size_t k = 0; k < count; ++k) found[k] += keys[found[k]] < prefix[k] ? 1 : 0;
  }

  // Fills match_, and next_ and count_ at the first row of every key that
  // has a partner, as probe_all() and lay_out_groups() do; returns the
  // number of result rows. Left rows go from the last, so that the first to
  // reach a key is its last use.
  size_t find_partners() {
    count_.assign(right_rows_, 0);  // 0: no left row has reached the key yet
    next_.assign(right_rows_, 0);
    match_.assign(left_rows_, kNone);
    size_t total = 0;
    if (right_rows_ == 0) return 0;
    const std::vector<std::string>& first = left_[conditions_[0].left].container;
    const std::vector<std::string>& right_first = right_[conditions_[0].right].container;
    std::array<uint64_t, kBatch> prefix{};
    std::array<size_t, kBatch> found{};
    for (size_t end = left_rows_; end > 0;) {
      const size_t begin = end > kBatch ? end - kBatch : 0;
      const size_t count = end - begin;
      for (size_t k = 0; k < count; ++k) prefix[k] = order_prefix(first[end - 1 - k]);
      lower_bounds(prefix, count, found);
      // The candidates' row numbers, then their cells, are fetched for the
      // whole batch before any is compared.
      for (size_t k = 0; k < count; ++k) {
        if (found[k] < right_rows_) prefetch(&grouped_[found[k]]);
      }
      for (size_t k = 0; k < count; ++k) {
        if (found[k] < right_rows_ && prefixes_[found[k]] == prefix[k]) {
          prefetch(&right_first[grouped_[found[k]]]);
        }
      }
      for (size_t k = 0; k < count; ++k) total += match_row(end - 1 - k, prefix[k], found[k]);
      end = begin;
    }
    std::vector<uint64_t>().swap(prefixes_);
    return total;
  }

  // Records the partners of left row `row`, whose first condition cell has
  // `prefix`, the first sorted position not below which is `at`; returns
  // their number.
  size_t match_row(size_t row, uint64_t prefix, size_t at) {
    if (at == right_rows_ || prefixes_[at] != prefix) return 0;
    // The rows sharing the prefix; mostly there is just one.
    size_t same_prefix_end = at + 1;
    if (same_prefix_end < right_rows_ && prefixes_[same_prefix_end] == prefix) {
      same_prefix_end = static_cast<size_t>(
          std::upper_bound(prefixes_.begin() + static_cast<std::ptrdiff_t>(same_prefix_end),
                           prefixes_.end(), prefix) -
          prefixes_.begin());
    }
    // Among them, the first whose key is not below the left row's.
    const size_t begin = partition_point(
        at, same_prefix_end, [&](size_t k) { return compare_right_left(grouped_[k], row) < 0; });
    if (begin == same_prefix_end || compare_right_left(grouped_[begin], row) != 0) return 0;
    const Index head = grouped_[begin];
    Index m = head;
    if (count_[head] == 0) {
      const size_t end = partition_point(begin + 1, same_prefix_end, [&](size_t k) {
        return compare_right_left(grouped_[k], row) == 0;
      });
      count_[head] = static_cast<Index>(end - begin);
      next_[head] = static_cast<Index>(begin);
      m |= kLast;
    }
    if (count_[head] == 1) m |= kSingle;
    match_[row] = m;
    return count_[head];
  }

  // The first position in [begin, end) where `below` turns false, `below`
  // being true on a prefix of the range and false after it.
  template <class Below>
  static size_t partition_point(size_t begin, size_t end, Below below) {
    while (begin < end) {
      const size_t mid = begin + (end - begin) / 2;
      if (below(mid)) {
        begin = mid + 1;
      } else {
        end = mid;
      }
    }
    return begin;
  }

  // ---------------------------------------------------------------------

  // Writes the right table's columns first, releasing each of them (the
  // join's own copy) as soon as it has been used up, so that the memory of
  // the result's later columns can come from the memory just given back
  // rather than from fresh pages.
  void emit(Columns& out, size_t total) {
    const size_t left_columns = left_.size();
    for (size_t c = 0; c < right_.size(); ++c) {
      emit_right_column(right_[c].container, out[left_columns + c].container, total);
      std::vector<std::string>().swap(right_[c].container);
    }
    std::vector<Index>().swap(next_);
    std::vector<Index>().swap(grouped_);
    for (size_t c = 0; c < left_columns; ++c) {
      emit_left_column(left_[c].container, out[c].container, total);
    }
  }

  // Appends, for every left row in order, the cells of its partners in this
  // right column. A partner's cell is moved out on its key's last use.
  void emit_right_column(std::vector<std::string>& from, std::vector<std::string>& to,
                         size_t total) {
    constexpr size_t kAhead = 8;  // prefetch distance, in rows
    to.reserve(total);
    for (size_t i = 0; i < left_rows_; ++i) {
      if (i + kAhead < left_rows_ && match_[i + kAhead] != kNone) {
        prefetch(&from[match_[i + kAhead] & kRowMask]);
      }
      const Index m = match_[i];
      if (m == kNone) continue;
      const bool last_use = (m & kLast) != 0;
      const Index head = m & kRowMask;
      if ((m & kSingle) != 0) {
        append(to, from[head], last_use);
        continue;
      }
      const Index* run = &grouped_[next_[head]];
      const size_t size = count_[head];
      for (size_t k = 0; k < size; ++k) {
        if (k + kAhead < size) prefetch(&from[run[k + kAhead]]);
        append(to, from[run[k]], last_use);
      }
    }
  }

  // Appends every left row's cell of this column once for each partner.
  void emit_left_column(const std::vector<std::string>& from, std::vector<std::string>& to,
                        size_t total) const {
    to.reserve(total);
    for (size_t i = 0; i < left_rows_; ++i) {
      const Index m = match_[i];
      if (m == kNone) continue;
      const size_t copies = (m & kSingle) != 0 ? 1 : count_[m & kRowMask];
      for (size_t k = 0; k < copies; ++k) to.push_back(from[i]);
    }
  }

  static void append(std::vector<std::string>& to, std::string& cell, bool move) {
    if (move) {
      to.push_back(std::move(cell));
    } else {
      to.push_back(cell);
    }
  }

  const Columns& left_;
  size_t left_rows_;
  Columns& right_;
  size_t right_rows_;
  const std::vector<ResolvedCondition>& conditions_;
  uint64_t seed_;
  size_t visits_left_;  // slots of other keys that lookups may still pass over

  size_t mask_ = 0;
  std::vector<Index> slots_;        // first right row of a key, kNone when empty
  std::vector<Index> next_;         // next right row of the same key; after
                                    // lay_out_groups, at a first row: its run
  std::vector<Index> count_;        // at a key's first row: the key's row count
  std::vector<Index> match_;        // per left row: first partner and flags
  std::vector<Index> grouped_;      // rows of keys with several rows, by key
  std::vector<uint64_t> prefixes_;  // sort_join: order_prefix() of grouped_
};

}  // namespace

#endif  // DBTABLE_TABLE_HASH_JOIN_H_
