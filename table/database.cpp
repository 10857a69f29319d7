#include "database.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace {

constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

// Capacity that an empty column, or the join's index, starts from.
constexpr size_t kMinCapacity = 16;

// Above this many name pairs, a shared name is looked up in a hash set
// instead of by comparing every pair.
constexpr size_t kPairwiseNameLimit = 256;

// The word the byte-string loops below read at a time.
constexpr size_t kWord = sizeof(uint64_t);

// Exact equality of two names. Names of one table tend to share their
// length and their first bytes ("col1", "col2"), so the last byte is tested
// before the rest: most mismatches cost no call to memcmp.
inline bool same_name(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n == 0) return true;
  if (a[n - 1] != b[n - 1]) return false;
  return std::memcmp(a.data(), b.data(), n - 1) == 0;
}

// Position of the column named `name`, or kNotFound. A linear scan: tables
// have few columns, and the scan keeps the column list the only state.
template <class Columns>
size_t find_column(const Columns& columns, const std::string& name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (same_name(columns[i].name, name)) return i;
  }
  return kNotFound;
}

template <class Columns>
bool share_a_name(const Columns& a, const Columns& b) {
  if (a.size() * b.size() <= kPairwiseNameLimit) {
    return std::any_of(a.begin(), a.end(),
                       [&](const auto& x) { return find_column(b, x.name) != kNotFound; });
  }
  std::unordered_set<std::string_view> names;
  names.reserve(b.size());
  for (const auto& y : b) names.insert(y.name);
  return std::any_of(a.begin(), a.end(), [&](const auto& x) { return names.count(x.name) != 0; });
}

// Makes sure every column can take one more cell without allocating, so
// that the appends that follow cannot throw and a row is added to all
// columns or to none. Capacity grows geometrically, keeping appends
// amortised O(1). A failure here leaves every cell as it was.
template <class Columns>
void reserve_one_more_row(Columns& columns) {
  for (auto& column : columns) {
    std::vector<std::string>& cells = column.container;
    if (cells.size() == cells.capacity()) {
      cells.reserve(std::max(kMinCapacity, cells.capacity() * 2));
    }
  }
}

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// True if no byte of the word is zero (the classic test: subtracting one
// from every byte sets a byte's high bit, where it was clear, only if that
// byte was 0).
inline bool word_has_no_zero(uint64_t v) {
  constexpr uint64_t kLowBits = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  return ((v - kLowBits) & ~v & kHighBits) == 0;
}

// Cells are short: testing them a word at a time, the last word overlapping
// the one before, costs less than a call to memchr.
inline bool has_no_nul(const std::string& value) {
  constexpr size_t kLongValue = 8 * kWord;  // from here on memchr is faster
  const char* p = value.data();
  const size_t n = value.size();
  if (n < kWord) return std::find(p, p + n, '\0') == p + n;
  if (n > kLongValue) return std::memchr(p, 0, n) == nullptr;
  for (size_t i = 0; i + kWord < n; i += kWord) {
    if (!word_has_no_zero(load64(p + i))) return false;
  }
  return word_has_no_zero(load64(p + n - kWord));
}

// An ASCII letter or digit, by the byte's unsigned value, whatever the
// locale says.
bool is_name_byte(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  const bool digit = b >= '0' && b <= '9';
  const bool upper = b >= 'A' && b <= 'Z';
  const bool lower = b >= 'a' && b <= 'z';
  return digit || upper || lower;
}

// One join condition, resolved to column positions on both sides.
struct ResolvedCondition {
  size_t left;
  size_t right;
};

// A fast hash of a short byte string: whole 8-byte words, the last one
// overlapping the one before it, so that every byte counts once or twice and
// no byte-by-byte loop runs for cells of 8 bytes or more.
inline uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr unsigned kHalfWordBits = 32;
constexpr unsigned kByteBits = 8;

// A multiply-xorshift mixer: every input bit reaches every output bit.
inline uint64_t mix64(uint64_t x) {
  constexpr uint64_t kMultiplier = 0xD6E8FEB86659FD93ULL;
  x ^= x >> kHalfWordBits;
  x *= kMultiplier;
  x ^= x >> kHalfWordBits;
  return x;
}

inline uint64_t hash_cell(const std::string& cell, uint64_t seed) {
  constexpr uint64_t kLengthFactor = 0x9E3779B97F4A7C15ULL;  // 2^64 / golden ratio
  constexpr uint64_t kFinalOffset = 0x632BE59BD9B4E019ULL;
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

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The hash join behind db_table::join, with row numbers of type Index (32
// bits whenever the tables allow it, to keep the index small).
//
// Build: every right row is hashed on its condition cells into an
// open-addressing table (linear probing, load at most 1/2) whose slots hold
// the first row of each distinct key; the rows of one key are chained in
// ascending order through next_, and the key's row count is kept at its
// first row. Probe: every left row is looked up once and records the first
// right row of its key. Emit: the result is written one column at a time
// (for each left row, its partners in chain order), which keeps one source
// and one destination column in cache at a time.
//
// The order of the result is exactly the nested loop's: left rows in order,
// and for each the matching right rows in ascending order. Work is
// proportional to |left| + |right| + |result|. The temporary arrays take
// 4 bytes per slot (2 to 4 per right row), 8 bytes per right row, 4 more
// per right row of a repeated key, and 4 bytes per left row; a
// std::string alone is 32 bytes, so they stay below the size of the right
// table's condition cells when the left table is no longer than the right.
//
// Lookups run in batches: the hashes of a batch are computed and their
// slots prefetched first, then the rows the slots point to, so that the
// cache misses of a batch overlap instead of following one another.
template <class Index, class Columns>
class HashJoin {
 public:
  HashJoin(const Columns& left, size_t left_rows, Columns& right, size_t right_rows,
           const std::vector<ResolvedCondition>& conditions)
      : left_(left),
        left_rows_(left_rows),
        right_(right),
        right_rows_(right_rows),
        conditions_(conditions) {}

  // Appends the joined rows to `result_columns` (left's columns, then
  // right's, all empty) and returns how many rows it appended. Cells of the
  // right table are moved out on their last use: the right table is the
  // join's own copy.
  size_t run(Columns& result_columns) {
    build_index();
    const size_t total = probe_all();
    lay_out_groups();
    // The slots are not needed any more; release them before the result
    // takes its memory.
    std::vector<Index>().swap(slots_);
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

  [[nodiscard]] uint64_t right_hash(size_t row) const {
    uint64_t h = 0;
    for (const ResolvedCondition& c : conditions_) h = hash_cell(right_[c.right].container[row], h);
    return h;
  }

  [[nodiscard]] uint64_t left_hash(size_t row) const {
    uint64_t h = 0;
    for (const ResolvedCondition& c : conditions_) h = hash_cell(left_[c.left].container[row], h);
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

  void build_index() {
    size_t capacity = kMinCapacity;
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
      for (size_t row = end; row-- > begin;) insert(row, hashes[end - 1 - row]);
      end = begin;
    }
  }

  void insert(size_t row, uint64_t hash) {
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Index head = slots_[slot];
      if (head == kNone) {
        slots_[slot] = static_cast<Index>(row);
        count_[row] = 1;
        return;
      }
      if (right_keys_equal(row, head)) {
        next_[row] = head;
        count_[row] = static_cast<Index>(count_[head] + 1);
        slots_[slot] = static_cast<Index>(row);
        return;
      }
    }
  }

  // Records each left row's first partner with its flags and returns the
  // number of result rows. The left rows are probed from the last, so that
  // the first probe to reach a key is that key's last use.
  size_t probe_all() {
    match_.assign(left_rows_, kNone);
    size_t total = 0;
    if (right_rows_ == 0) return 0;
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
      for (size_t row = end; row-- > begin;) total += probe(row, hashes[end - 1 - row]);
      end = begin;
    }
    return total;
  }

  size_t probe(size_t row, uint64_t hash) {
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Index entry = slots_[slot];
      if (entry == kNone) return 0;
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
        return size;
      }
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

  size_t mask_ = 0;
  std::vector<Index> slots_;    // first right row of a key, kNone when empty
  std::vector<Index> next_;     // next right row of the same key; after
                                // lay_out_groups, at a first row: its run
  std::vector<Index> count_;    // at a key's first row: the key's row count
  std::vector<Index> match_;    // per left row: first partner and flags
  std::vector<Index> grouped_;  // rows of keys with several rows, by key
};

}  // namespace

db_table::Oszlop::Oszlop(std::string _name, size_t _size)
    : name(std::move(_name)), container(_size) {}

bool db_table::exist_column(std::string name) {
  return find_column(oszlopok, name) != kNotFound;
}

int db_table::get_column_id(std::string name) {
  const size_t pos = find_column(oszlopok, name);
  if (pos == kNotFound) throw invalid_column_name();
  return static_cast<int>(pos);
}

bool db_table::string_is_valid(std::string name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_name_byte);
}

bool db_table::value_is_valid(std::string value) {
  return has_no_nul(value);
}

std::vector<std::string> db_table::split(std::string line, char sp) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find(sp, start);
    if (end == std::string::npos) {
      pieces.push_back(line.substr(start));
      break;
    }
    pieces.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool db_table::azonos_nev(db_table other) {
  return share_a_name(oszlopok, other.oszlopok);
}

void db_table::add_row2(std::vector<std::string> sori) {
  // Everything is checked before anything changes, so a refused row leaves
  // no trace.
  if (sori.size() != oszlopok.size()) throw invalid_value();
  if (!std::all_of(sori.begin(), sori.end(), has_no_nul)) throw invalid_value();
  reserve_one_more_row(oszlopok);
  for (size_t i = 0; i < oszlopok.size(); ++i) {
    oszlopok[i].container.push_back(std::move(sori[i]));
  }
  ++meret;
}

std::vector<std::string> db_table::get_row(size_t pos) {
  std::vector<std::string> getti;
  if (oszlopok.empty()) return getti;
  if (pos >= meret) throw invalid_index();
  getti.reserve(oszlopok.size());
  for (const Oszlop& column : oszlopok) getti.push_back(column.container[pos]);
  return getti;
}

std::vector<std::string> db_table::add_vector(std::vector<std::string> egyik,
                                              std::vector<std::string> masik) {
  egyik.insert(egyik.end(), std::make_move_iterator(masik.begin()),
               std::make_move_iterator(masik.end()));
  return egyik;
}

void db_table::print_vector(std::vector<std::string> printable) {
  for (const std::string& field : printable) {
    std::cout.write(field.data(), static_cast<std::streamsize>(field.size()));
    std::cout.write(" | ", 3);
  }
  std::cout << std::endl;
}

void db_table::print_table() {
  print_vector(column_names());
  for (size_t row = 0; row < meret; ++row) print_vector(get_row(row));
}

size_t db_table::count_char(std::string alma, char betu) {
  return static_cast<size_t>(std::count(alma.begin(), alma.end(), betu));
}

void db_table::add_column(std::string name) {
  if (exist_column(name)) throw invalid_column_name();
  if (!string_is_valid(name)) throw invalid_column_name();
  // emplace_back either appends the whole new column or, on failure,
  // leaves the column list untouched.
  oszlopok.emplace_back(std::move(name), meret);
}

std::vector<std::string> db_table::column_names() {
  std::vector<std::string> names;
  names.reserve(oszlopok.size());
  for (const Oszlop& column : oszlopok) names.push_back(column.name);
  return names;
}

void db_table::add_row() {
  reserve_one_more_row(oszlopok);
  for (Oszlop& column : oszlopok) column.container.emplace_back();
  ++meret;
}

size_t db_table::row_count() {
  return meret;
}

void db_table::set(std::string col, size_t row, std::string value) {
  const size_t pos = find_column(oszlopok, col);
  if (pos == kNotFound || row >= meret) throw invalid_index();
  if (!has_no_nul(value)) throw invalid_value();
  oszlopok[pos].container[row] = std::move(value);
}

std::string db_table::get(std::string col, size_t row) {
  const size_t pos = find_column(oszlopok, col);
  if (pos == kNotFound || row >= meret) throw invalid_index();
  return oszlopok[pos].container[row];
}

db_table db_table::join(db_table other, std::string cond) {
  if (share_a_name(oszlopok, other.oszlopok)) throw invalid_condition();

  const size_t equals = static_cast<size_t>(std::count(cond.begin(), cond.end(), '='));
  const size_t commas = static_cast<size_t>(std::count(cond.begin(), cond.end(), ','));
  if (equals != commas + 1) throw invalid_condition();

  std::vector<std::pair<std::string, std::string>> new_cond;
  for (std::string& piece : split(std::move(cond), ',')) {
    std::vector<std::string> temp = split(std::move(piece), '=');
    // "a=", "=" and "" give no right name: nothing to compare with.
    if (temp.size() < 2) throw invalid_condition();
    new_cond.emplace_back(std::move(temp[0]), std::move(temp[1]));
  }

  std::vector<ResolvedCondition> conditions;
  conditions.reserve(new_cond.size());
  for (const auto& [left_name, right_name] : new_cond) {
    const size_t left = find_column(oszlopok, left_name);
    if (left == kNotFound) throw invalid_condition();
    const size_t right = find_column(other.oszlopok, right_name);
    if (right == kNotFound) throw invalid_condition();
    conditions.push_back(ResolvedCondition{left, right});
  }

  db_table new_table;
  new_table.oszlopok.reserve(oszlopok.size() + other.oszlopok.size());
  for (const Oszlop& column : oszlopok) new_table.oszlopok.emplace_back(column.name, 0);
  for (const Oszlop& column : other.oszlopok) new_table.oszlopok.emplace_back(column.name, 0);

  // Row numbers share their word with two flag bits in the join's arrays.
  constexpr unsigned kRowBits32 = 30;
  if (std::max(meret, other.meret) < (size_t{1} << kRowBits32)) {
    HashJoin<uint32_t, std::vector<Oszlop>> hash_join(oszlopok, meret, other.oszlopok, other.meret,
                                                      conditions);
    new_table.meret = hash_join.run(new_table.oszlopok);
  } else {
    HashJoin<size_t, std::vector<Oszlop>> hash_join(oszlopok, meret, other.oszlopok, other.meret,
                                                    conditions);
    new_table.meret = hash_join.run(new_table.oszlopok);
  }
  return new_table;
}
