// Looking column names up. Part of database.cpp, split out of it to keep
// that file readable; nothing else includes it and it is not installed.
#ifndef DBTABLE_TABLE_COLUMN_NAMES_H_
#define DBTABLE_TABLE_COLUMN_NAMES_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

// Above this many name pairs, a shared name is looked up in a hash set
// instead of by comparing every pair.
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

}  // namespace

#endif  // DBTABLE_TABLE_COLUMN_NAMES_H_
