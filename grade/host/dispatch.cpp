// The library's dispatch: the one part of its host compiled with each
// submission, against the submission's own database.h and exceptions.h.
// It runs each call the host's loop (loop.cpp, built once) decodes on this
// process's tables, and answers it (library_tables.h).
//
// Every table the judge holds has its twin here, under the judge's handle:
// construction, copy construction and destruction are calls like the
// members, and a by-value argument or a join's result is a table of its own
// here, as it would be in one process.
//
// The calls are run by the dispatch that the check's in-process library
// runs too (protocol/dispatch.h): the seven members the scenarios call
// (add_column, column_names, add_row, row_count, set, get, join) are called
// directly, so a submission lacking one does not build, as with the grader.
// Every other member is called only if the submission's class has it, as
// found at compile time; one that is missing answers Thrown::kNotImplemented.
#include <memory>

#include "database.h"
#include "exceptions.h"
#include "host/library_tables.h"
#include "protocol/calls.h"
#include "protocol/dispatch.h"

namespace dbgrade::host {

namespace {

class SubmissionTables final : public LibraryTables {
 public:
  wire::Answer answer(const wire::Call& call) override {
    return wire::answer(tables_, call, side_);
  }

 private:
  wire::Tables<db_table> tables_;
  wire::Standalone side_;
};

}  // namespace

std::unique_ptr<LibraryTables> library_tables() {
  return std::make_unique<SubmissionTables>();
}

}  // namespace dbgrade::host
