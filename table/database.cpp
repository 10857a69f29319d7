#include "database.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace {

constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

// Up to this many name comparisons, two column lists are compared pairwise;
// above it, through a hash set of one side's names.
constexpr size_t kPairwiseNameCompares = 256;

// The fewest cells a column reserves room for when it grows.
constexpr size_t kMinColumnCapacity = 16;

// Position of the column named `name`, or kNotFound. A linear scan: tables
// have few columns, and the scan keeps the column list the only state.
template <class Columns>
size_t find_column(const Columns& columns, const std::string& name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return kNotFound;
}

template <class Columns>
bool share_a_name(const Columns& a, const Columns& b) {
  if (a.size() * b.size() <= kPairwiseNameCompares) {
    return std::any_of(a.begin(), a.end(),
                       [&b](const auto& x) { return find_column(b, x.name) != kNotFound; });
  }
  std::unordered_set<std::string_view> names;
  names.reserve(b.size());
  for (const auto& y : b) names.insert(y.name);
  return std::any_of(a.begin(), a.end(),
                     [&names](const auto& x) { return names.count(x.name) != 0; });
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
      cells.reserve(std::max(kMinColumnCapacity, cells.capacity() * 2));
    }
  }
}

bool has_no_nul(const std::string& value) {
  return value.find('\0') == std::string::npos;
}

// One join condition, resolved to column positions on both sides.
struct ResolvedCondition {
  size_t left;
  size_t right;
};

// Multiplier and shift of the hash mixing step: 2^64 divided by the golden
// ratio, which spreads consecutive inputs across all bits.
constexpr uint64_t kMixMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr unsigned kMixShift = 29;

// Combines the hashes of a row's condition cells into one key hash.
inline uint64_t mix_hash(uint64_t seed, const std::string& cell) {
  const uint64_t h = std::hash<std::string_view>()(cell);
  uint64_t x = (seed ^ h) * kMixMultiplier;
  return x ^ (x >> kMixShift);
}

// The hash join behind db_table::join, with row numbers of type Index (32
// bits whenever the tables allow it, to keep the index small).
//
// The right table's rows are grouped by the values of their condition
// cells in an open-addressing table; each group chains its rows in
// ascending order. Every left row is probed once, in order, and emits its
// group's rows in chain order, which gives exactly the nested loop's row
// order in time proportional to |left| + |right| + |result|.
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
    for (auto& column : result_columns) column.container.reserve(total);
    emit(result_columns);
    return total;
  }

 private:
  static constexpr Index kNone = std::numeric_limits<Index>::max();
  static constexpr unsigned kTagShift = 32;
  static constexpr size_t kMinSlots = 16;  // the smallest slot table, a power of 2

  struct Group {
    uint32_t tag;     // high bits of the key hash, to skip most key compares
    Index head;       // first right row of the group; rows chain via next_
    Index size;       // number of right rows in the group
    Index last_left;  // last left row that matches, or kNone
  };

  [[nodiscard]] uint64_t right_hash(size_t row) const {
    uint64_t h = 0;
    for (const ResolvedCondition& c : conditions_) h = mix_hash(h, right_[c.right].container[row]);
    return h;
  }

  [[nodiscard]] uint64_t left_hash(size_t row) const {
    uint64_t h = 0;
    for (const ResolvedCondition& c : conditions_) h = mix_hash(h, left_[c.left].container[row]);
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

  // The high half of a key hash; the low half picks the slot.
  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> kTagShift); }

  void build_index() {
    size_t capacity = kMinSlots;
    while (capacity < right_rows_ * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, kNone);
    next_.assign(right_rows_, kNone);
    groups_.clear();
    // Walking backwards and pushing onto the front of each chain leaves
    // every chain in ascending row order.
    for (size_t row = right_rows_; row-- > 0;) {
      const uint64_t hash = right_hash(row);
      const uint32_t tag = tag_of(hash);
      size_t slot = hash & mask_;
      while (true) {
        const Index g = slots_[slot];
        if (g == kNone) {
          slots_[slot] = static_cast<Index>(groups_.size());
          groups_.push_back(Group{tag, static_cast<Index>(row), 1, kNone});
          break;
        }
        Group& group = groups_[g];
        if (group.tag == tag && right_keys_equal(row, group.head)) {
          next_[row] = group.head;
          group.head = static_cast<Index>(row);
          ++group.size;
          break;
        }
        slot = (slot + 1) & mask_;
      }
    }
  }

  // Finds each left row's group and counts the result rows.
  size_t probe_all() {
    match_.assign(left_rows_, kNone);
    size_t total = 0;
    if (groups_.empty()) return 0;
    for (size_t row = 0; row < left_rows_; ++row) {
      const uint64_t hash = left_hash(row);
      const uint32_t tag = tag_of(hash);
      for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
        const Index g = slots_[slot];
        if (g == kNone) break;
        Group& group = groups_[g];
        if (group.tag == tag && keys_equal(row, group.head)) {
          match_[row] = g;
          group.last_left = static_cast<Index>(row);
          total += group.size;
          break;
        }
      }
    }
    return total;
  }

  void emit(Columns& out) {
    const size_t left_columns = left_.size();
    for (size_t i = 0; i < left_rows_; ++i) {
      const Index g = match_[i];
      if (g == kNone) continue;
      const bool last_use = groups_[g].last_left == i;
      for (Index j = groups_[g].head; j != kNone; j = next_[j]) {
        for (size_t c = 0; c < left_columns; ++c) {
          out[c].container.push_back(left_[c].container[i]);
        }
        for (size_t c = 0; c < right_.size(); ++c) {
          std::string& cell = right_[c].container[j];
          if (last_use) {
            out[left_columns + c].container.push_back(std::move(cell));
          } else {
            out[left_columns + c].container.push_back(cell);
          }
        }
      }
    }
  }

  const Columns& left_;
  size_t left_rows_;
  Columns& right_;
  size_t right_rows_;
  const std::vector<ResolvedCondition>& conditions_;

  size_t mask_ = 0;
  std::vector<Index> slots_;   // group number per slot, kNone when empty
  std::vector<Group> groups_;  // one per distinct right key
  std::vector<Index> next_;    // next right row of the same group
  std::vector<Index> match_;   // group of each left row, kNone if none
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
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](const char ch) {
    const auto b = static_cast<unsigned char>(ch);
    const bool digit = b >= '0' && b <= '9';
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    return digit || upper || lower;
  });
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

  if (std::max(meret, other.meret) < std::numeric_limits<uint32_t>::max()) {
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
