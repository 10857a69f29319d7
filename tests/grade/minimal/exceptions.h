// The four ways a db_table reports misuse.
//
// Each type derives publicly and only from std::exception, carries no data
// and keeps the base class's what(). The four are unrelated to one another,
// so a handler for one never catches another. The table throws them as new
// objects, by value; catch them by value or by reference to const.
#ifndef DBTABLE_EXCEPTIONS_H_
#define DBTABLE_EXCEPTIONS_H_

#include <exception>

// A column name that is already taken, that breaks the column-name rule
// (add_column), or that no column has (get_column_id).
class invalid_column_name : public std::exception {};

// A cell address whose column does not exist or whose row number is not
// below the row count (set, get, get_row).
class invalid_index : public std::exception {};

// A cell value holding a NUL byte (set, add_row2), or a row vector whose
// length is not the column count (add_row2).
class invalid_value : public std::exception {};

// A join condition string that is malformed, names a column its side does
// not have, or a join of two tables that share a column name.
class invalid_condition : public std::exception {};

#endif  // DBTABLE_EXCEPTIONS_H_
