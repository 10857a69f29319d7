// A typical submission's db_table, written from the operations table of
// README: each operation the plain way, with a nested-loop join.
#include "database.h"

#include <algorithm>
#include <iostream>

// Implements a text table stored by column, where row r is the r-th cell of every column and meret
// is the shared row count. The methods that add rows or columns extend the cell vectors and meret
// together, so one check against meret covers all columns. A join parses its condition into pairs
// of column positions, compares every left row with every right row, and builds the result through
// add_column and add_row2. Lookups by name are linear scans.
bool db_table::exist_column(std::string name) {
  return std::any_of(oszlopok.begin(), oszlopok.end(),
                     [&](const Oszlop& o) { return o.name == name; });
}

int db_table::get_column_id(std::string name) {
  for (size_t i = 0; i < oszlopok.size(); ++i) {
    if (oszlopok[i].name == name) return static_cast<int>(i);
  }
  throw invalid_column_name();
}

bool db_table::string_is_valid(std::string name) {
  // all_of is true for an empty range, so the empty name needs its own test.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    return letter || digit;
  });
}

bool db_table::value_is_valid(std::string value) {
  return value.find('\0') == std::string::npos;
}

std::vector<std::string> db_table::split(std::string line, char sp) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : line) {
    if (c == sp) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  // Text after the last separator counts only if there is some: "a,,b" gives "a", "", "b", but
  // "a," gives just "a".
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

bool db_table::azonos_nev(db_table other) {
  for (const Oszlop& o : oszlopok) {
    if (other.exist_column(o.name)) return true;
  }
  return false;
}

void db_table::add_row2(std::vector<std::string> sori) {
  // Size and values are all checked before the first push_back, so a rejected row leaves the table
  // unchanged.
  if (sori.size() != oszlopok.size()) throw invalid_value();
  for (const std::string& v : sori) {
    if (!value_is_valid(v)) throw invalid_value();
  }
  for (size_t i = 0; i < oszlopok.size(); ++i) oszlopok[i].container.push_back(sori[i]);
  ++meret;
}

std::vector<std::string> db_table::get_row(size_t pos) {
  std::vector<std::string> row;
  // Without columns the result is an empty row for any pos, since this comes before the range
  // check.
  if (oszlopok.empty()) return row;
  if (pos >= meret) throw invalid_index();
  for (const Oszlop& o : oszlopok) row.push_back(o.container[pos]);
  return row;
}

std::vector<std::string> db_table::add_vector(std::vector<std::string> egyik,
                                              std::vector<std::string> masik) {
  for (const std::string& s : masik) egyik.push_back(s);
  return egyik;
}

void db_table::print_vector(std::vector<std::string> printable) {
  for (const std::string& s : printable) std::cout << s << " | ";
  std::cout << std::endl;
}

void db_table::print_table() {
  print_vector(column_names());
  for (size_t r = 0; r < meret; ++r) print_vector(get_row(r));
}

size_t db_table::count_char(std::string alma, char betu) {
  size_t count = 0;
  for (const char c : alma) {
    if (c == betu) ++count;
  }
  return count;
}

void db_table::add_column(std::string name) {
  if (!string_is_valid(name) || exist_column(name)) throw invalid_column_name();
  Oszlop o;
  o.name = name;
  // A column added late gets an empty cell for each existing row, which keeps its length equal to
  // meret.
  o.container.assign(meret, "");
  oszlopok.push_back(o);
}

std::vector<std::string> db_table::column_names() {
  std::vector<std::string> names;
  for (const Oszlop& o : oszlopok) names.push_back(o.name);
  return names;
}

void db_table::add_row() {
  for (Oszlop& o : oszlopok) o.container.emplace_back();
  // The count grows even when there are no columns; columns added later are filled up to it.
  ++meret;
}

size_t db_table::row_count() {
  return meret;
}

void db_table::set(std::string col, size_t row, std::string value) {
  // An unknown column is reported as invalid_index here; left to get_column_id, it would surface
  // as invalid_column_name.
  if (!exist_column(col) || row >= meret) throw invalid_index();
  if (!value_is_valid(value)) throw invalid_value();
  oszlopok[static_cast<size_t>(get_column_id(col))].container[row] = value;
}

std::string db_table::get(std::string col, size_t row) {
  if (!exist_column(col) || row >= meret) throw invalid_index();
  return oszlopok[static_cast<size_t>(get_column_id(col))].container[row];
}

db_table db_table::join(db_table other, std::string cond) {
  // The result holds the columns of both tables, and add_column refuses a repeated name, so a
  // shared name is turned away up front.
  if (azonos_nev(other)) throw invalid_condition();
  // A condition with k equalities has k - 1 commas: "a0=b0,a1=b1" has two '=' and one ','.
  if (count_char(cond, '=') != count_char(cond, ',') + 1) throw invalid_condition();
  // Each condition: a left column and a right column, compared for equality.
  std::vector<std::pair<size_t, size_t>> pairs;
  for (const std::string& piece : split(cond, ',')) {
    const std::vector<std::string> names = split(piece, '=');
    // The totals alone do not prove each piece well formed: "a=b=c,d" has two '=' and one ',', yet
    // its piece "d" splits into a single name and is refused here.
    if (names.size() < 2 || names[0].empty() || names[1].empty()) throw invalid_condition();
    if (!exist_column(names[0]) || !other.exist_column(names[1])) throw invalid_condition();
    pairs.emplace_back(static_cast<size_t>(get_column_id(names[0])),
                       static_cast<size_t>(other.get_column_id(names[1])));
  }
  if (pairs.empty()) throw invalid_condition();

  db_table result;
  for (const std::string& name : column_names()) result.add_column(name);
  for (const std::string& name : other.column_names()) result.add_column(name);
  // Result rows follow left row order, and right row order within one left row.
  for (size_t l = 0; l < meret; ++l) {
    for (size_t r = 0; r < other.meret; ++r) {
      bool match = true;
      for (const auto& [a, b] : pairs) {
        if (oszlopok[a].container[l] != other.oszlopok[b].container[r]) {
          match = false;
          break;
        }
      }
      // Left cells come before right cells, matching the order in which the columns were added to
      // result.
      if (match) result.add_row2(add_vector(get_row(l), other.get_row(r)));
    }
  }
  return result;
}
