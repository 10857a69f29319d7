// Looking column names up: the linear scan that tables of a few columns
// want, and, for the join's checks on wide tables, the names sorted once
// and searched by bisection. Byte-wise comparison costs the same whatever
// the names are, so no choice of names can slow these down, as names
// crafted to collide in a hash set could. Part of database.cpp, split out of
// it to keep that file readable; nothing else includes it and it is not
// installed.
#ifndef DBTABLE_TABLE_COLUMN_NAMES_H_
#define DBTABLE_TABLE_COLUMN_NAMES_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

// Up to this many name comparisons, a scan beats sorting the names first.
constexpr size_t kPairwiseNameLimit = 256;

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

// The positions of a table's columns in the byte-wise order of their names
// (names within a table are distinct), for lookups in O(log columns)
// comparisons.
template <class Columns>
class SortedNames {
 public:
  explicit SortedNames(const Columns& columns) : columns_(columns), order_(columns.size()) {
    std::iota(order_.begin(), order_.end(), size_t{0});
    std::sort(order_.begin(), order_.end(),
              [&](size_t a, size_t b) { return columns_[a].name < columns_[b].name; });
  }

  // Position of the column named `name`, or kNotFound.
  [[nodiscard]] size_t find(const std::string& name) const {
    const auto it =
        std::lower_bound(order_.begin(), order_.end(), name,
                         [&](size_t c, const std::string& n) { return columns_[c].name < n; });
    if (it == order_.end() || !same_name(columns_[*it].name, name)) return kNotFound;
    return *it;
  }

 private:
  const Columns& columns_;
  std::vector<size_t> order_;
};

// Finds the columns of one table by name: by scanning when few lookups are
// to be made, through SortedNames, built on the first lookup, when a scan
// per lookup would add up to more than kPairwiseNameLimit comparisons.
template <class Columns>
class ColumnFinder {
 public:
  ColumnFinder(const Columns& columns, size_t lookups)
      : columns_(columns), scan_(lookups * columns.size() <= kPairwiseNameLimit) {}

  [[nodiscard]] size_t find(const std::string& name) {
    if (scan_) return find_column(columns_, name);
    if (!sorted_) sorted_.emplace(columns_);
    return sorted_->find(name);
  }

 private:
  const Columns& columns_;
  bool scan_;
  std::optional<SortedNames<Columns>> sorted_;  // built on the first sorted lookup
};

// True if the two tables have a column name in common.
template <class Columns>
bool share_a_name(const Columns& a, const Columns& b) {
  const Columns& fewer = a.size() <= b.size() ? a : b;
  const Columns& more = a.size() <= b.size() ? b : a;
  ColumnFinder<Columns> finder(fewer, more.size());
  return std::any_of(more.begin(), more.end(),
                     [&](const auto& column) { return finder.find(column.name) != kNotFound; });
}

}  // namespace

#endif  // DBTABLE_TABLE_COLUMN_NAMES_H_
