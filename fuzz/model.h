// A plain model of db_table for the fuzz harnesses: the same observable
// behaviour, written as directly as possible (nested loops, no indexes),
// so that any difference from the library points at the library.
#ifndef DBTABLE_FUZZ_MODEL_H_
#define DBTABLE_FUZZ_MODEL_H_

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "database.h"

namespace model {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "dbtable fuzz: %s\n", what);
  std::abort();
}

struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> columns;  // columns[c][r]
  size_t rows = 0;
};

inline bool valid_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  });
}

inline bool valid_value(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char ch) { return ch != '\0'; });
}

// Position of the column named `name`, or -1.
inline long find(const Table& t, const std::string& name) {
  for (size_t c = 0; c < t.names.size(); ++c) {
    if (t.names[c] == name) return static_cast<long>(c);
  }
  return -1;
}

// Cuts `line` at every `sp`, one character at a time: a piece is emitted
// whenever reading it consumed at least one character.
inline std::vector<std::string> split(const std::string& line, char sp) {
  std::vector<std::string> pieces;
  std::string current;
  bool consumed = false;
  for (char ch : line) {
    consumed = true;
    if (ch == sp) {
      pieces.push_back(current);
      current.clear();
      consumed = false;
    } else {
      current += ch;
    }
  }
  if (consumed) pieces.push_back(current);
  return pieces;
}

inline size_t count_char(const std::string& s, char ch) {
  size_t n = 0;
  for (char c : s) n += c == ch ? 1 : 0;
  return n;
}

inline bool share_a_name(const Table& l, const Table& r) {
  for (const std::string& a : l.names) {
    for (const std::string& b : r.names) {
      if (a == b) return true;
    }
  }
  return false;
}

// The join's acceptance rule. On acceptance `conds` holds the (left column,
// right column) positions of every condition, in order.
inline bool parse_join(const Table& l, const Table& r, const std::string& cond,
                       std::vector<std::pair<size_t, size_t>>& conds) {
  conds.clear();
  if (share_a_name(l, r)) return false;
  if (count_char(cond, '=') != count_char(cond, ',') + 1) return false;
  std::vector<std::pair<std::string, std::string>> named;
  for (const std::string& piece : split(cond, ',')) {
    const std::vector<std::string> parts = split(piece, '=');
    if (parts.size() < 2) return false;  // no right name to compare with
    named.emplace_back(parts[0], parts[1]);
  }
  for (const auto& [left, right] : named) {
    const long lc = find(l, left);
    if (lc < 0) return false;
    const long rc = find(r, right);
    if (rc < 0) return false;
    conds.emplace_back(static_cast<size_t>(lc), static_cast<size_t>(rc));
  }
  return true;
}

inline size_t count_matches(const Table& l, const Table& r,
                            const std::vector<std::pair<size_t, size_t>>& conds) {
  size_t n = 0;
  for (size_t i = 0; i < l.rows; ++i) {
    for (size_t j = 0; j < r.rows; ++j) {
      bool match = true;
      for (const auto& [lc, rc] : conds) match = match && l.columns[lc][i] == r.columns[rc][j];
      n += match ? 1 : 0;
    }
  }
  return n;
}

// The nested-loop join: left rows in order, and for each its matching right
// rows in order.
inline Table nested_loop_join(const Table& l, const Table& r,
                              const std::vector<std::pair<size_t, size_t>>& conds) {
  Table out;
  out.names = l.names;
  out.names.insert(out.names.end(), r.names.begin(), r.names.end());
  out.columns.resize(out.names.size());
  for (size_t i = 0; i < l.rows; ++i) {
    for (size_t j = 0; j < r.rows; ++j) {
      bool match = true;
      for (const auto& [lc, rc] : conds) match = match && l.columns[lc][i] == r.columns[rc][j];
      if (!match) continue;
      for (size_t c = 0; c < l.names.size(); ++c) out.columns[c].push_back(l.columns[c][i]);
      for (size_t c = 0; c < r.names.size(); ++c) {
        out.columns[l.names.size() + c].push_back(r.columns[c][j]);
      }
      ++out.rows;
    }
  }
  return out;
}

// What print_table writes for `t`.
inline std::string printed(const Table& t) {
  std::string out;
  for (const std::string& name : t.names) out += name + " | ";
  out += '\n';
  for (size_t r = 0; r < t.rows; ++r) {
    for (size_t c = 0; c < t.names.size(); ++c) out += t.columns[c][r] + " | ";
    out += '\n';
  }
  return out;
}

// Aborts unless `t` holds exactly the columns, rows and cells of `m`. Every
// row is read whole; single cells are read for small tables, and for the
// first and last row of large ones (a join result can hold thousands of
// cells, and reading each by name costs a scan of the columns).
inline void expect_equal(db_table& t, const Table& m) {
  if (t.column_names() != m.names) fail("column names differ from the model");
  if (t.row_count() != m.rows) fail("row count differs from the model");
  std::vector<std::string> row;
  for (size_t r = 0; r < m.rows; ++r) {
    row.clear();
    for (size_t c = 0; c < m.names.size(); ++c) row.push_back(m.columns[c][r]);
    if (t.get_row(r) != row) fail("row differs from the model");
  }
  const bool small = m.rows * m.names.size() <= 256;
  for (size_t c = 0; c < m.names.size(); ++c) {
    if (t.get_column_id(m.names[c]) != static_cast<int>(c)) fail("column position differs");
    for (size_t r = 0; r < m.rows; ++r) {
      if (!small && r != 0 && r + 1 != m.rows) continue;
      if (t.get(m.names[c], r) != m.columns[c][r]) fail("cell differs from the model");
    }
  }
}

// Builds a db_table holding `m`.
inline db_table build(const Table& m) {
  db_table t;
  for (const std::string& name : m.names) t.add_column(name);
  for (size_t r = 0; r < m.rows; ++r) {
    std::vector<std::string> row;
    for (size_t c = 0; c < m.names.size(); ++c) row.push_back(m.columns[c][r]);
    if (m.names.empty()) {
      t.add_row();
    } else {
      t.add_row2(row);
    }
  }
  return t;
}

// The outcome an operation must have: success or one documented exception.
enum class Outcome { ok, column_name, index, value, condition };

// Runs `op` and aborts unless it ends as `expected` says. Returns true when
// it succeeded.
template <class Op>
bool run_expecting(Outcome expected, Op&& op, const char* what) {
  Outcome got = Outcome::ok;
  try {
    op();
  } catch (const invalid_column_name&) {
    got = Outcome::column_name;
  } catch (const invalid_index&) {
    got = Outcome::index;
  } catch (const invalid_value&) {
    got = Outcome::value;
  } catch (const invalid_condition&) {
    got = Outcome::condition;
  } catch (...) {
    fail(what);
  }
  if (got != expected) fail(what);
  return got == Outcome::ok;
}

}  // namespace model

#endif  // DBTABLE_FUZZ_MODEL_H_
