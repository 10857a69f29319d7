// A db_table with the project's public interface that forwards every call to
// the project's own table and injects at most one fault, picked by a compile
// definition (see database.cpp). The grader tests build one grader per fault
// to prove each way the grader reports a failure.
#ifndef DBTABLE_FAULTY_DATABASE_H_
#define DBTABLE_FAULTY_DATABASE_H_

#include <cstddef>
#include <string>
#include <vector>

// The real table, under another name.
#define db_table real_db_table
#include "../../../table/database.h"
#undef db_table

#include "exceptions.h"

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
  real_db_table real_;
};

#endif  // DBTABLE_FAULTY_DATABASE_H_
