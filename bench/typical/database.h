// A typical submission's db_table, for the grading benchmark: the graded
// interface, with a plain column-wise representation.
#ifndef TYPICAL_DATABASE_H_
#define TYPICAL_DATABASE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "exceptions.h"

// Text cells in named columns; every column holds meret cells.
class db_table {
 public:
  bool exist_column(std::string name);
  int get_column_id(std::string name);
  bool string_is_valid(std::string name);
  bool value_is_valid(std::string value);
  std::vector<std::string> split(std::string line, char sp);
  bool azonos_nev(db_table other);
  void add_row2(std::vector<std::string> sori);
  std::vector<std::string> get_row(size_t pos);
  std::vector<std::string> add_vector(std::vector<std::string> egyik,
                                      std::vector<std::string> masik);
  void print_vector(std::vector<std::string> printable);
  void print_table();
  size_t count_char(std::string alma, char betu);
  void add_column(std::string name);
  std::vector<std::string> column_names();
  void add_row();
  size_t row_count();
  void set(std::string col, size_t row, std::string value);
  std::string get(std::string col, size_t row);
  db_table join(db_table other, std::string cond);

 private:
  struct Oszlop {
    std::string name;
    std::vector<std::string> container;
  };
  std::vector<Oszlop> oszlopok;
  size_t meret = 0;
};

#endif  // TYPICAL_DATABASE_H_
