// A submission's db_table with only the members the scenarios call: the
// host must build against it and answer the others "not implemented".
#ifndef MINIMAL_DATABASE_H_
#define MINIMAL_DATABASE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "exceptions.h"

// Cells by column name, then row; every column holds `rows` cells.
class db_table {
 public:
  void add_column(std::string name);
  std::vector<std::string> column_names();
  void add_row();
  size_t row_count();
  void set(std::string col, size_t row, std::string value);
  std::string get(std::string col, size_t row);
  db_table join(db_table other, std::string cond);

 private:
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> cells;
  size_t rows = 0;
};

#endif  // MINIMAL_DATABASE_H_
