// My db_table: a vector of columns, each with its cells.
#include "database.h"

#include <cctype>
#include <iostream>

// Implements a text table as a vector of named columns whose cell vectors all have meret entries.
// Writes and reads by column name pass through set and get, which validate and then locate the
// column by a linear scan. A join checks the shape of its condition, resolves it to name pairs
// known to exist in both tables, and walks all row pairs, adding each match to a fresh table with
// add_row2. The printing methods reuse column_names and get_row.
bool db_table::exist_column(std::string name) {
  for (size_t i = 0; i < oszlopok.size(); ++i)
    if (oszlopok[i].name == name) return true;
  return false;
}

int db_table::get_column_id(std::string name) {
  for (size_t i = 0; i < oszlopok.size(); ++i)
    if (oszlopok[i].name == name) return static_cast<int>(i);
  throw invalid_column_name();
}

bool db_table::string_is_valid(std::string name) {
  if (name.size() == 0) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
    // may hold for bytes above 127.
    unsigned char c = name[i];
    if (!std::isalnum(c) && c != '_') return false;  // snake_case names are fine too
  }
  return true;
}

bool db_table::value_is_valid(std::string value) {
  return value.find('\0') == std::string::npos;
}

void db_table::add_column(std::string name) {
  if (exist_column(name) || !string_is_valid(name)) throw invalid_column_name();
  Oszlop uj_oszlop;
  uj_oszlop.name = name;
  // Gives the new column an empty cell for every row already present, so that its size matches
  // meret.
  uj_oszlop.cells.resize(meret);
  oszlopok.push_back(uj_oszlop);
}

std::vector<std::string> db_table::column_names() {
  std::vector<std::string> v;
  for (auto& o : oszlopok) v.push_back(o.name);
  return v;
}

void db_table::add_row() {
  for (auto& o : oszlopok) o.cells.push_back("");
  // Kept in step with the push_back on every column; set and get rely on meret alone for their
  // range check.
  meret++;
}

void db_table::add_row2(std::vector<std::string> sori) {
  add_row();
  if (sori.size() != oszlopok.size()) return;
  for (size_t i = 0; i < sori.size(); ++i) set(oszlopok[i].name, meret - 1, sori[i]);
}

size_t db_table::row_count() {
  return meret;
}

void db_table::set(std::string col, size_t row, std::string value) {
  // Both failures give invalid_index, and the test ensures that get_column_id below finds its
  // column.
  if (!exist_column(col) || row >= meret) throw invalid_index();
  if (!value_is_valid(value)) throw invalid_value();
  oszlopok[get_column_id(col)].cells[row] = value;
}

std::string db_table::get(std::string col, size_t row) {
  if (!exist_column(col) || row >= meret) throw invalid_index();
  return oszlopok[get_column_id(col)].cells[row];
}

std::vector<std::string> db_table::get_row(size_t pos) {
  std::vector<std::string> getti;
  // Each cell goes through get, so an out-of-range pos throws invalid_index on the first column; a
  // table without columns returns an empty row.
  for (auto& o : oszlopok) getti.push_back(get(o.name, pos));
  return getti;
}

void db_table::print_vector(std::vector<std::string> printable) {
  for (auto& s : printable) std::cout << s << " | ";
  std::cout << std::endl;
}

void db_table::print_table() {
  print_vector(column_names());
  for (size_t i = 0; i < meret; ++i) print_vector(get_row(i));
}

std::vector<std::string> db_table::split(std::string line, char sp) {
  std::vector<std::string> out;
  size_t start = 0;
  // For "a0=b0,a1=b1" and ',' the first find returns 5, giving "a0=b0" and start 6; the next finds
  // nothing and takes the rest. A trailing separator leaves start equal to the size, so no empty
  // last piece is added.
  while (start < line.size()) {
    size_t end = line.find(sp, start);
    if (end == std::string::npos) {
      out.push_back(line.substr(start));
      break;
    }
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

size_t db_table::count_char(std::string alma, char betu) {
  size_t db = 0;
  for (char c : alma)
    if (c == betu) db++;
  return db;
}

bool db_table::azonos_nev(db_table other) {
  for (auto& o : oszlopok)
    if (other.exist_column(o.name)) return true;
  return false;
}

std::vector<std::string> db_table::add_vector(std::vector<std::string> egyik,
                                              std::vector<std::string> masik) {
  // egyik is a by-value copy, so the caller's vector is not changed.
  egyik.insert(egyik.end(), masik.begin(), masik.end());
  return egyik;
}

db_table db_table::join(db_table other, std::string cond) {
  // The result takes the columns of both tables and add_column throws on a duplicate, so
  // overlapping names are refused before any work.
  if (azonos_nev(other)) throw invalid_condition();
  size_t egyenloseg = count_char(cond, '=');
  size_t vesszo = count_char(cond, ',');
  // Pieces are joined by commas, so n equalities need n - 1 of them; an empty condition fails
  // because 0 is not 0 + 1.
  if (egyenloseg != vesszo + 1) throw invalid_condition();

  std::vector<std::pair<std::string, std::string>> new_cond;
  for (auto& piece : split(cond, ',')) {
    std::vector<std::string> temp = split(piece, '=');
    // "a0=" splits into one piece only and is refused here.
    if (temp.size() < 2) throw invalid_condition();
    new_cond.push_back(std::make_pair(temp[0], temp[1]));
  }
  // Checking all names before the row loops means the get calls there cannot fail on an unknown
  // column.
  for (auto& p : new_cond) {
    if (!exist_column(p.first)) throw invalid_condition();
    if (!other.exist_column(p.second)) throw invalid_condition();
  }

  db_table new_table;
  for (auto& n : column_names()) new_table.add_column(n);
  for (auto& n : other.column_names()) new_table.add_column(n);
  for (size_t i = 0; i < meret; ++i) {
    for (size_t j = 0; j < other.meret; ++j) {
      // Starts true and is cleared by any differing pair, so a match needs every condition to
      // hold.
      bool vane = true;
      for (auto& p : new_cond) {
        std::string aelem = get(p.first, i);
        std::string belem = other.get(p.second, j);
        if (aelem != belem) vane = false;
      }
      if (vane) new_table.add_row2(add_vector(get_row(i), other.get_row(j)));
    }
  }
  return new_table;
}
