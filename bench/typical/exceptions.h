// The four errors of a db_table, as a typical submission declares them.
#ifndef TYPICAL_EXCEPTIONS_H_
#define TYPICAL_EXCEPTIONS_H_

#include <exception>

class invalid_column_name : public std::exception {};
class invalid_index : public std::exception {};
class invalid_value : public std::exception {};
class invalid_condition : public std::exception {};

#endif  // TYPICAL_EXCEPTIONS_H_
