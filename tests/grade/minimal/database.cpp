// The minimal db_table: columns, rows and cells; every join is refused.
#include "database.h"

// Keeps names and cells parallel, index for index. The duplicate scan runs before either vector
// grows, so a taken name throws with the table unchanged.
void db_table::add_column(std::string name) {
  for (const std::string& n : names) {
    if (n == name) throw invalid_column_name();
  }
  names.push_back(name);
  // A column added when rows is 3 starts with three empty strings.
  cells.emplace_back(rows);
}

std::vector<std::string> db_table::column_names() {
  return names;
}

void db_table::add_row() {
  for (std::vector<std::string>& column : cells) column.emplace_back();
  ++rows;
}

size_t db_table::row_count() {
  return rows;
}

void db_table::set(std::string col, size_t row, std::string value) {
  for (size_t i = 0; i < names.size(); ++i) {
    // A row at or past rows never matches, so it ends in the same throw as an unknown column.
    if (names[i] == col && row < rows) {
      cells[i][row] = value;
      return;
    }
  }
  throw invalid_index();
}

std::string db_table::get(std::string col, size_t row) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == col && row < rows) return cells[i][row];
  }
  throw invalid_index();
}

db_table db_table::join(db_table other, std::string cond) {
  (void)other;
  (void)cond;
  throw invalid_condition();
}
