// The faulty table: the project's table compiled under the name
// real_db_table, wrapped by a db_table that forwards to it. Define one of
// these to inject its fault (none defined: a faithful table):
//
//   FAULT_ROWLESS_ADD_ROW     add_row does nothing in a table without columns
//   FAULT_GET_EMPTY_THROWS    get throws invalid_index for an empty cell
//   FAULT_GET_ROW_ZERO        get reads row 0 whatever row it is asked for
//   FAULT_GET_MISSING_EMPTY   get returns "" for a column that does not exist
//   FAULT_NAMES_LOWER_CASE    column_names lists the names in lower case
//   FAULT_ACCEPT_APOSTROPHE   add_column returns normally, adding nothing,
//                             for a name holding an apostrophe
//   FAULT_BAD_NAME_WRONG_TYPE set and get throw invalid_column_name for a
//                             name that breaks the column-name rule
//   FAULT_SET_CUTS_AT_NUL     set stores a value up to its first NUL byte
//   FAULT_JOIN_FIRST_MATCH    join pairs a left row with its first match only
//   FAULT_JOIN_CONCATENATES   join compares the condition cells of each side
//                             joined into one string
//   FAULT_JOIN_REJECTS_ALL    join always throws invalid_condition
//   FAULT_JOIN_SHARED_NAMES   join of tables sharing a column name returns an
//                             empty table instead of throwing
//   FAULT_STREAM_FORMAT       add_column leaves std::cout in hex, upper case,
//                             with a base, a width, a fill and a locale that
//                             groups every digit
//   FAULT_STREAM_BAD          add_column leaves std::cout in a failed state
#include "database.h"

#include <cctype>
#include <iomanip>
#include <iostream>
#include <locale>
#include <utility>

#define db_table real_db_table
#include "../../../table/database.cpp"  // NOLINT(bugprone-suspicious-include): wraps it
#undef db_table

namespace {

// Whether row `i` of `left` and row `j` of `right` meet the conditions.
[[maybe_unused]] bool rows_match(real_db_table& left, size_t i, real_db_table& right, size_t j,
                                 const std::vector<std::pair<std::string, std::string>>& conds) {
#if defined(FAULT_JOIN_CONCATENATES)
  std::string left_cells;
  std::string right_cells;
  for (const auto& c : conds) {
    left_cells += left.get(c.first, i);
    right_cells += right.get(c.second, j);
  }
  return left_cells == right_cells;
#else
  for (const auto& c : conds) {
    if (left.get(c.first, i) != right.get(c.second, j)) return false;
  }
  return true;
#endif
}

// A nested-loop join with the real join's rejections and columns, whose row
// matching the join faults change.
[[maybe_unused]] real_db_table naive_join(real_db_table& left, real_db_table& right,
                                          const std::string& cond) {
  real_db_table result = left.join(right, cond);  // rejects as the real join
  real_db_table out;
  for (const std::string& name : result.column_names()) out.add_column(name);
  std::vector<std::pair<std::string, std::string>> conds;
  for (const std::string& piece : left.split(cond, ',')) {
    std::vector<std::string> names = left.split(piece, '=');
    conds.emplace_back(names.at(0), names.at(1));
  }
  for (size_t i = 0; i < left.row_count(); ++i) {
    for (size_t j = 0; j < right.row_count(); ++j) {
      if (!rows_match(left, i, right, j, conds)) continue;
      out.add_row2(out.add_vector(left.get_row(i), right.get_row(j)));
#if defined(FAULT_JOIN_FIRST_MATCH)
      break;
#endif
    }
  }
  return out;
}

// Groups every digit with an apostrophe: 100 would print as 1'0'0.
struct [[maybe_unused]] EveryDigitGrouped : std::numpunct<char> {
  char do_thousands_sep() const override { return '\''; }
  std::string do_grouping() const override { return "\1"; }
};

}  // namespace

bool db_table::exist_column(std::string name) {
  return real_.exist_column(name);
}
int db_table::get_column_id(std::string name) {
  return real_.get_column_id(name);
}
bool db_table::string_is_valid(std::string name) {
  return real_.string_is_valid(name);
}
bool db_table::value_is_valid(std::string value) {
  return real_.value_is_valid(value);
}
std::vector<std::string> db_table::split(std::string line, char sp) {
  return real_.split(line, sp);
}
bool db_table::azonos_nev(db_table other) {
  return real_.azonos_nev(other.real_);
}
void db_table::add_row2(std::vector<std::string> sori) {
  real_.add_row2(sori);
}
std::vector<std::string> db_table::get_row(size_t pos) {
  return real_.get_row(pos);
}
std::vector<std::string> db_table::add_vector(std::vector<std::string> egyik,
                                              std::vector<std::string> masik) {
  return real_.add_vector(egyik, masik);
}
void db_table::print_vector(std::vector<std::string> printable) {
  real_.print_vector(printable);
}
void db_table::print_table() {
  real_.print_table();
}
size_t db_table::count_char(std::string alma, char betu) {
  return real_.count_char(alma, betu);
}

void db_table::add_column(std::string name) {
#if defined(FAULT_ACCEPT_APOSTROPHE)
  if (name.find('\'') != std::string::npos) return;
#elif defined(FAULT_STREAM_FORMAT)
  std::cout.imbue(std::locale(std::locale::classic(), new EveryDigitGrouped));
  std::cout << std::hex << std::uppercase << std::showbase << std::setfill('*') << std::setw(12);
#elif defined(FAULT_STREAM_BAD)
  std::cout.setstate(std::ios::badbit);
#endif
  real_.add_column(name);
}

std::vector<std::string> db_table::column_names() {
  std::vector<std::string> names = real_.column_names();
#if defined(FAULT_NAMES_LOWER_CASE)
  for (std::string& name : names) {
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
#endif
  return names;
}

void db_table::add_row() {
#if defined(FAULT_ROWLESS_ADD_ROW)
  if (real_.column_names().empty()) return;
#endif
  real_.add_row();
}

size_t db_table::row_count() {
  return real_.row_count();
}

void db_table::set(std::string col, size_t row, std::string value) {
#if defined(FAULT_BAD_NAME_WRONG_TYPE)
  if (!real_.string_is_valid(col)) throw invalid_column_name();
#endif
#if defined(FAULT_SET_CUTS_AT_NUL)
  value = value.substr(0, value.find('\0'));
#endif
  real_.set(col, row, value);
}

std::string db_table::get(std::string col, size_t row) {
#if defined(FAULT_BAD_NAME_WRONG_TYPE)
  if (!real_.string_is_valid(col)) throw invalid_column_name();
#endif
#if defined(FAULT_GET_ROW_ZERO)
  if (row < real_.row_count()) row = 0;
#endif
#if defined(FAULT_GET_MISSING_EMPTY)
  if (!real_.exist_column(col)) return "";
#endif
  std::string value = real_.get(col, row);
#if defined(FAULT_GET_EMPTY_THROWS)
  if (value.empty()) throw invalid_index();
#endif
  return value;
}

db_table db_table::join(db_table other, std::string cond) {
  db_table result;
#if defined(FAULT_JOIN_REJECTS_ALL)
  throw invalid_condition();
#elif defined(FAULT_JOIN_SHARED_NAMES)
  if (real_.azonos_nev(other.real_)) return result;
#endif
#if defined(FAULT_JOIN_FIRST_MATCH) || defined(FAULT_JOIN_CONCATENATES)
  result.real_ = naive_join(real_, other.real_, cond);
#else
  result.real_ = real_.join(other.real_, cond);
#endif
  return result;
}
