/*
 * Four empty exception classes, told apart by type alone in a catch clause.
 */
#ifndef EXCEPTIONS_H
#define EXCEPTIONS_H

#include <exception>

class invalid_column_name : public std::exception {};
class invalid_index : public std::exception {};
class invalid_value : public std::exception {};
class invalid_condition : public std::exception {};

#endif
