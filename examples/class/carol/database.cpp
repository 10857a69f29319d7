/*
 * Implements a text table stored by row: names holds the column names, and cell k of each row
 * belongs to names[k]. Cell access goes through set and get, which check the column, the row and,
 * for writes, the value before they index into rows. A join splits its condition into name pairs,
 * checks them against both tables, then tests every pair of rows through get and appends the
 * matches to a new table. Most other methods are small helpers for these steps.
 */
#include "database.h"

#include <iostream>

void db_table::add_column(std::string name) {
  // TODO: should a name be allowed twice?
  if (!string_is_valid(name)) throw invalid_column_name();
  names.push_back(name);
  // Existing rows grow by one empty cell, so every row stays as long as names.
  for (auto& r : rows) r.push_back("");
}

bool db_table::exist_column(std::string name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

int db_table::get_column_id(std::string name) {
  for (size_t i = 0; i < names.size(); i++) {
    if (names[i] == name) return (int)i;
  }
  throw invalid_column_name();
}

std::vector<std::string> db_table::column_names() {
  return names;
}

bool db_table::string_is_valid(std::string name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

void db_table::add_row() {
  // The new row is as wide as the current column list, so set can index it at once.
  rows.push_back(std::vector<std::string>(names.size(), ""));
}

size_t db_table::row_count() {
  return rows.size();
}

bool db_table::value_is_valid(std::string value) {
  for (char c : value) {
    if (c == '\0') return false;
  }
  return true;
}

void db_table::set(std::string col, size_t row, std::string value) {
  // Checking the column first means get_column_id below finds it, and a bad column gives
  // invalid_index rather than invalid_column_name.
  if (!exist_column(col) || row >= rows.size()) throw invalid_index();
  if (!value_is_valid(value)) throw invalid_value();
  rows[row][get_column_id(col)] = value;
}

std::string db_table::get(std::string col, size_t row) {
  if (!exist_column(col) || row >= rows.size()) throw invalid_index();
  return rows[row][get_column_id(col)];
}

std::vector<std::string> db_table::get_row(size_t pos) {
  std::vector<std::string> result;
  // Range checking is left to get, so a bad pos throws invalid_index once there is a column; with
  // no columns the result is empty for any pos.
  for (const auto& n : names) result.push_back(get(n, pos));
  return result;
}

void db_table::add_row2(std::vector<std::string> sori) {
  add_row();
  if (sori.size() != names.size()) return;
  for (size_t i = 0; i < sori.size(); i++) set(names[i], rows.size() - 1, sori[i]);
}

void db_table::print_vector(std::vector<std::string> printable) {
  for (const auto& s : printable) std::cout << s << " | ";
  std::cout << std::endl;
}

void db_table::print_table() {
  print_vector(column_names());
  for (size_t i = 0; i < row_count(); i++) print_vector(get_row(i));
}

std::vector<std::string> db_table::split(std::string line, char sp) {
  std::vector<std::string> pieces;
  std::string current;
  bool started = false;
  for (char c : line) {
    started = true;
    if (c == sp) {
      pieces.push_back(current);
      current = "";
      // A separator clears the flag and any other character leaves it set, so "a=" yields only "a"
      // while "=b" yields "" and "b".
      started = false;
    } else {
      current += c;
    }
  }
  if (started) pieces.push_back(current);
  return pieces;
}

size_t db_table::count_char(std::string alma, char betu) {
  size_t n = 0;
  for (char c : alma) {
    if (c == betu) n++;
  }
  return n;
}

bool db_table::azonos_nev(db_table other) {
  for (const auto& a : names) {
    for (const auto& b : other.names) {
      if (a == b) return true;
    }
  }
  return false;
}

std::vector<std::string> db_table::add_vector(std::vector<std::string> egyik,
                                              std::vector<std::string> masik) {
  for (const auto& s : masik) egyik.push_back(s);
  return egyik;
}

db_table db_table::join(db_table other, std::string cond) {
  // Columns are found by name, and the first match wins, so a name present in both tables would be
  // ambiguous in the result.
  if (azonos_nev(other)) throw invalid_condition();
  if (count_char(cond, '=') != count_char(cond, ',') + 1) throw invalid_condition();
  std::vector<std::pair<std::string, std::string>> new_cond;
  for (const auto& piece : split(cond, ',')) {
    std::vector<std::string> temp = split(piece, '=');
    // Catches pieces that the totals above let through, such as "d" in "a=b=c,d".
    if (temp.size() < 2) throw invalid_condition();
    new_cond.push_back({temp[0], temp[1]});
  }
  for (const auto& c : new_cond) {
    // This also rejects an empty name, as in "=b0", because add_column lets no column have one.
    if (!exist_column(c.first)) throw invalid_condition();
    if (!other.exist_column(c.second)) throw invalid_condition();
  }
  db_table new_table;
  for (const auto& n : names) new_table.add_column(n);
  for (const auto& n : other.names) new_table.add_column(n);
  for (size_t i = 0; i < row_count(); i++) {
    for (size_t j = 0; j < other.row_count(); j++) {
      bool vane = true;
      // All conditions must hold; the first mismatch settles the pair of rows.
      for (const auto& c : new_cond) {
        if (get(c.first, i) != other.get(c.second, j)) {
          vane = false;
          break;
        }
      }
      // The left row goes first, in line with the column order set up above.
      if (vane) new_table.add_row2(add_vector(get_row(i), other.get_row(j)));
    }
  }
  return new_table;
}
