// Helpers shared by the db_table tests: building tables from literals,
// taking a full snapshot of a table, and checking the exact exception type.
#ifndef DBTABLE_TESTS_TABLE_TEST_SUPPORT_H_
#define DBTABLE_TESTS_TABLE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "database.h"

#ifdef DBTABLE_TEST_FALLBACK_COUNTER
#include <atomic>
// Counted by the library in the builds that define the name.
extern std::atomic<size_t> DBTABLE_TEST_FALLBACK_COUNTER;
#endif

namespace dbtable_test {

// How many joins so far gave up the hash index and finished by sorting, in
// builds that count them (DBTABLE_TEST_FALLBACK_COUNTER); 0 in others.
inline size_t sorted_joins() {
#ifdef DBTABLE_TEST_FALLBACK_COUNTER
  return DBTABLE_TEST_FALLBACK_COUNTER.load();
#else
  return 0;
#endif
}

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A table with the given columns and rows, built with add_column, add_row
// and set only, so that it does not depend on add_row2.
inline db_table make_table(const std::vector<std::string>& columns, const Rows& rows) {
  db_table t;
  for (const std::string& name : columns) t.add_column(name);
  for (const Row& row : rows) {
    t.add_row();
    for (size_t c = 0; c < columns.size(); ++c) t.set(columns[c], t.row_count() - 1, row.at(c));
  }
  return t;
}

// `prefix` followed by the decimal digits of `n`, as in "col7". Built by
// appending: g++ 12 at -O3 takes `"col" + std::to_string(n)` for an
// overlapping copy (a false -Wrestrict, GCC bug 105651).
inline std::string numbered(const char* prefix, size_t n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

// Everything a caller can observe of a table: its column names, its row
// count and every cell, read one at a time with get.
struct TableState {
  std::vector<std::string> names;
  size_t rows = 0;
  std::vector<Row> cells;  // cells[r][c]: row r, column c

  friend bool operator==(const TableState& a, const TableState& b) {
    return a.names == b.names && a.rows == b.rows && a.cells == b.cells;
  }
  friend bool operator!=(const TableState& a, const TableState& b) { return !(a == b); }
};

// Writes bytes outside printable ASCII as \xNN, so that a failure message
// shows exactly which bytes differ.
inline std::string escaped(const std::string& s) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return out + "\"";
}

inline void PrintTo(const TableState& s, std::ostream* os) {
  *os << "columns {";
  for (const std::string& n : s.names) *os << ' ' << escaped(n);
  *os << " }, " << s.rows << " rows:";
  for (const Row& row : s.cells) {
    *os << "\n  {";
    for (const std::string& cell : row) *os << ' ' << escaped(cell);
    *os << " }";
  }
}

inline TableState snapshot(db_table& t) {
  TableState s;
  s.names = t.column_names();
  s.rows = t.row_count();
  for (size_t r = 0; r < s.rows; ++r) {
    Row row;
    for (const std::string& name : s.names) row.push_back(t.get(name, r));
    s.cells.push_back(std::move(row));
  }
  return s;
}

template <class T>
const char* exception_name() {
  if (typeid(T) == typeid(invalid_column_name)) return "invalid_column_name";
  if (typeid(T) == typeid(invalid_index)) return "invalid_index";
  if (typeid(T) == typeid(invalid_value)) return "invalid_value";
  if (typeid(T) == typeid(invalid_condition)) return "invalid_condition";
  return typeid(T).name();
}

// Success if `f()` throws an object whose dynamic type is exactly
// Expected; a failure that names what happened instead (no throw, one of
// the other three types, or anything else).
template <class Expected, class F>
testing::AssertionResult throws_exactly(F&& f) {
  const char* wanted = exception_name<Expected>();
  try {
    std::forward<F>(f)();
  } catch (const invalid_column_name& e) {
    if (typeid(e) == typeid(Expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "threw invalid_column_name, expected " << wanted;
  } catch (const invalid_index& e) {
    if (typeid(e) == typeid(Expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "threw invalid_index, expected " << wanted;
  } catch (const invalid_value& e) {
    if (typeid(e) == typeid(Expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "threw invalid_value, expected " << wanted;
  } catch (const invalid_condition& e) {
    if (typeid(e) == typeid(Expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "threw invalid_condition, expected " << wanted;
  } catch (const std::exception& e) {
    return testing::AssertionFailure()
           << "threw " << typeid(e).name() << " (" << e.what() << "), expected " << wanted;
  } catch (...) {
    return testing::AssertionFailure() << "threw a non-std exception, expected " << wanted;
  }
  return testing::AssertionFailure() << "threw nothing, expected " << wanted;
}

// The operation must throw exactly Expected and leave `t` as it was.
template <class Expected, class F>
void expect_refused_unchanged(db_table& t, F&& f) {
  const TableState before = snapshot(t);
  EXPECT_TRUE(throws_exactly<Expected>(std::forward<F>(f)));
  EXPECT_EQ(snapshot(t), before);
}

}  // namespace dbtable_test

#endif  // DBTABLE_TESTS_TABLE_TEST_SUPPORT_H_
