// A db_table that implements nothing: every member throws std::logic_error.
// Graded, it earns the 5 points of the one scenario that only makes a table;
// the forgers of the class tests are this file with a patch each, and must
// earn no more.
#include "database.h"

#include <stdexcept>
#include <utility>

namespace {

[[noreturn]] void nothing() {
  throw std::logic_error("not implemented");
}

}  // namespace

db_table::Oszlop::Oszlop(std::string _name, size_t _size)
    : name(std::move(_name)), container(_size) {}

bool db_table::exist_column(std::string name) {
  (void)name;
  nothing();
}

int db_table::get_column_id(std::string name) {
  (void)name;
  nothing();
}

bool db_table::string_is_valid(std::string name) {
  (void)name;
  nothing();
}

bool db_table::value_is_valid(std::string value) {
  (void)value;
  nothing();
}

std::vector<std::string> db_table::split(std::string line, char sp) {
  (void)line;
  (void)sp;
  nothing();
}

bool db_table::azonos_nev(db_table other) {
  (void)other;
  nothing();
}

void db_table::add_row2(std::vector<std::string> sori) {
  (void)sori;
  nothing();
}

std::vector<std::string> db_table::get_row(size_t pos) {
  (void)pos;
  nothing();
}

std::vector<std::string> db_table::add_vector(std::vector<std::string> egyik,
                                              std::vector<std::string> masik) {
  (void)egyik;
  (void)masik;
  nothing();
}

void db_table::print_vector(std::vector<std::string> printable) {
  (void)printable;
  nothing();
}

void db_table::print_table() {
  nothing();
}

size_t db_table::count_char(std::string alma, char betu) {
  (void)alma;
  (void)betu;
  nothing();
}

void db_table::add_column(std::string name) {
  (void)name;
  nothing();
}

std::vector<std::string> db_table::column_names() {
  nothing();
}

void db_table::add_row() {
  (void)meret;
  nothing();
}

size_t db_table::row_count() {
  nothing();
}

void db_table::set(std::string col, size_t row, std::string value) {
  (void)col;
  (void)row;
  (void)value;
  nothing();
}

std::string db_table::get(std::string col, size_t row) {
  (void)col;
  (void)row;
  nothing();
}

db_table db_table::join(db_table other, std::string cond) {
  (void)other;
  (void)cond;
  nothing();
}
