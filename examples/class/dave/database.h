/*
 * Declares a table of text cells stored column by column: each entry of oszlopok pairs a column
 * name with its own vector of cells. Callers work through the member functions, since the column
 * layout is private.
 */
#pragma once
#include <string>
#include <vector>

#include "exceptions.h"

class db_table {
 public:
  bool exist_column(std::string name);
  int get_column_id(std::string name);
  bool string_is_valid(std::string name);
  bool value_is_valid(std::string value);
  void add_column(std::string name);
  std::vector<std::string> column_names();
  void add_row();
  void add_row2(std::vector<std::string> sori);
  size_t row_count();
  void set(std::string col, size_t row, std::string value);
  std::string get(std::string col, size_t row);
  std::vector<std::string> get_row(size_t pos);
  void print_vector(std::vector<std::string> printable);
  void print_table();
  std::vector<std::string> split(std::string line, char sp);
  size_t count_char(std::string alma, char betu);
  bool azonos_nev(db_table other);
  std::vector<std::string> add_vector(std::vector<std::string> egyik,
                                      std::vector<std::string> masik);
  /* The other table arrives by value, so passing a named table copies all its columns and cells
     first. */
  db_table join(db_table other, std::string cond);

 private:
  struct Oszlop {
    std::string name;
    std::vector<std::string> cells;
  };
  std::vector<Oszlop> oszlopok;
  size_t meret = 0;
};
