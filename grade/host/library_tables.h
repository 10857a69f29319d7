// The seam between the library's host loop (loop.cpp, compiled once) and
// its dispatch (dispatch.cpp, compiled with each submission against the
// submission's headers). Only the protocol's types cross it, so the loop
// never sees the submission's class.
#ifndef DBTABLE_GRADE_HOST_LIBRARY_TABLES_H_
#define DBTABLE_GRADE_HOST_LIBRARY_TABLES_H_

#include <memory>

#include "protocol/calls.h"

namespace dbgrade::host {

// The library's tables of this process, by the judge's handles.
class LibraryTables {
 public:
  LibraryTables() = default;
  LibraryTables(const LibraryTables&) = delete;
  LibraryTables& operator=(const LibraryTables&) = delete;
  LibraryTables(LibraryTables&&) = delete;
  LibraryTables& operator=(LibraryTables&&) = delete;
  virtual ~LibraryTables() = default;

  // Runs `call` on the tables and answers it; an exception the library
  // throws is answered by its type (Answer::thrown), never thrown on.
  virtual wire::Answer answer(const wire::Call& call) = 0;
};

// A fresh, empty set of the submission's tables.
std::unique_ptr<LibraryTables> library_tables();

}  // namespace dbgrade::host

#endif  // DBTABLE_GRADE_HOST_LIBRARY_TABLES_H_
