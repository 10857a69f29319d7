// db_table: an in-memory table of text cells in named columns and numbered
// rows, with an equality join of two tables.
#ifndef DBTABLE_DATABASE_H_
#define DBTABLE_DATABASE_H_

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "exceptions.h"

// A table of byte-string cells, arranged in named columns and rows numbered
// from 0.
//
// Invariants, kept by every operation:
//  - every column holds exactly row_count() cells: the table is rectangular,
//    and row r is the r-th cell of each column, in column order;
//  - column names are unique and each satisfies string_is_valid();
//  - columns are never removed, renamed or reordered: column order is the
//    order in which they were added;
//  - rows may exist without columns; a column added later gets one empty
//    cell for every existing row;
//  - no stored cell contains a NUL byte.
//
// Names and cells are compared byte for byte: letter case counts and no
// encoding is interpreted. A table owns its cells by value; copies are deep,
// every argument is taken by value and every result is returned by value, so
// no two tables ever share state.
//
// Every mutating operation either succeeds or throws and leaves the table
// exactly as it was (std::bad_alloc included). Copy assignment is the
// member-wise one and gives only the basic guarantee; for an all-or-nothing
// assignment write `t = db_table(source);`.
//
// A table may be used from one thread at a time; distinct tables are
// independent. Misuse is reported by the four exception types of
// exceptions.h; nothing is written anywhere except by the print members, to
// standard output or to the stream they are handed.
class db_table {
 public:
  // True if some column is named exactly `name`. Never throws.
  bool exist_column(std::string name);

  // The position, from 0 in column order, of the column named `name`.
  // Throws invalid_column_name if no column has that name.
  int get_column_id(std::string name);

  // True if `name` may name a column: it is not empty and every byte is an
  // ASCII letter or digit (62 byte values, independent of locale). Reads
  // nothing of the table and never throws.
  bool string_is_valid(std::string name);

  // True if `value` may be stored in a cell: it holds no NUL byte. Every
  // other byte, and the empty string, is valid. Never throws.
  bool value_is_valid(std::string value);

  // Cuts `line` at every `sp`. A separator belongs to no piece; a piece
  // ends at a separator or at the end of `line`. An empty `line` gives no
  // piece, a separator at the very end gives no empty piece after it, and
  // adjacent separators give an empty piece between them:
  // split(",kkkk", ',') is {"", "kkkk"}; split("a=b,", ',') is {"a=b"}.
  std::vector<std::string> split(std::string line, char sp);

  // True if this table and `other` have at least one column name in common.
  bool azonos_nev(db_table other);

  // Appends one row whose cell i is `sori[i]`, in column order.
  // Throws invalid_value, and appends nothing, if `sori` does not hold
  // exactly one element per column or if any element contains a NUL byte.
  void add_row2(std::vector<std::string> sori);

  // A copy of the cells of row `pos`, in column order; empty for a table
  // without columns, whatever `pos` is. Throws invalid_index if the table
  // has columns and `pos` is not below row_count().
  std::vector<std::string> get_row(size_t pos);

  // `egyik`'s elements followed by `masik`'s, each in their order.
  std::vector<std::string> add_vector(std::vector<std::string> egyik,
                                      std::vector<std::string> masik);

  // Writes one line to standard output: every element followed by " | ",
  // then a line end, and flushes. An empty vector gives an empty line.
  void print_vector(std::vector<std::string> printable);

  // Writes the same bytes to `out` instead, and flushes it. Only `out` is
  // touched: its format and locale are used as they are (the line is
  // written unformatted), and an error is left in its state, as a stream's
  // is.
  void print_vector(std::vector<std::string> printable, std::ostream& out);

  // Writes the column names as a header line, then one line per row, in row
  // order, each as print_vector() writes it.
  void print_table();

  // Writes the same lines to `out` instead, each as
  // print_vector(printable, out) writes it.
  void print_table(std::ostream& out);

  // The number of positions of `alma` that hold `betu`.
  size_t count_char(std::string alma, char betu);

  // Appends a last column named `name`, with one empty cell per existing
  // row. Throws invalid_column_name if a column of that name exists or if
  // string_is_valid(name) is false.
  void add_column(std::string name);

  // The column names, in column order.
  std::vector<std::string> column_names();

  // Appends a row of empty cells; a table without columns gains a row too.
  void add_row();

  // The number of rows.
  size_t row_count();

  // Replaces the cell of column `col`, row `row`, with `value`.
  // Throws invalid_index if no column is named `col` or `row` is not below
  // row_count() (this is checked first), then invalid_value if `value`
  // contains a NUL byte.
  void set(std::string col, size_t row, std::string value);

  // A copy of the cell of column `col`, row `row`.
  // Throws invalid_index if no column is named `col` or `row` is not below
  // row_count().
  std::string get(std::string col, size_t row);

  // The equality join of this table (the left side) with `other` (the right
  // side). `cond` is a list of conditions separated by ',', each a left
  // column name, '=', and a right column name, as in "a1=b1,a2=b3".
  //
  // The result has this table's columns, then `other`'s, each in its order,
  // and one row for every pair of a left row and a right row whose cells
  // are equal under every condition: the left cells, then the right cells.
  // Rows follow left-row order and, for one left row, right-row order;
  // equal rows are kept. Costs time in proportion to the sizes of the two
  // tables and of the result on ordinary keys, and never more than
  // O((|this| + |other|) log |other|) comparisons plus the result's size,
  // whatever the keys: the hash index behind the join is seeded at random
  // once per process, and keys that still collide in it make the join
  // finish by sorting, with the same result.
  //
  // Throws invalid_condition, before anything is built, if the two tables
  // share a column name, if `cond` does not hold exactly one more '=' than
  // ',', if a condition has no right name after its '=', or if a name is
  // not a column of its own side. In a condition with a second '=', what
  // follows it is ignored: "a=c=x" is the condition a=c. Neither table
  // changes.
  db_table join(db_table other, std::string cond);

 private:
  // One column: its name and its cells, cell r belonging to row r.
  struct Oszlop {
    // A column named `_name` with `_size` empty cells.
    Oszlop(std::string _name, size_t _size);

    std::string name;
    std::vector<std::string> container;
  };

  std::vector<Oszlop> oszlopok;  // the columns, in the order they were added
  size_t meret = 0;              // the number of rows
};

#endif  // DBTABLE_DATABASE_H_
