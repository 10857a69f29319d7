#ifndef DATABASE_H
#define DATABASE_H

#include <string>
#include <vector>

#include "exceptions.h"

// Homework 3: a small table. I keep the rows as vectors of cells, and the
// column names in their own vector, so a row is easy to hand out.
class db_table {
 public:
  void add_column(std::string name);
  bool exist_column(std::string name);
  int get_column_id(std::string name);
  std::vector<std::string> column_names();
  bool string_is_valid(std::string name);

  void add_row();
  size_t row_count();
  bool value_is_valid(std::string value);
  void set(std::string col, size_t row, std::string value);
  std::string get(std::string col, size_t row);
  std::vector<std::string> get_row(size_t pos);
  void add_row2(std::vector<std::string> sori);

  void print_vector(std::vector<std::string> printable);
  void print_table();

  std::vector<std::string> split(std::string line, char sp);
  size_t count_char(std::string alma, char betu);
  bool azonos_nev(db_table other);
  std::vector<std::string> add_vector(std::vector<std::string> egyik,
                                      std::vector<std::string> masik);
  db_table join(db_table other, std::string cond);

 private:
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
};

#endif
