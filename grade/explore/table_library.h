// A Library made of a db_table-like class in this process: the project's
// own table as the check's oracle, or, in tests, any class with db_table's
// public members and its print members that take a stream. Calls run
// through the host's own dispatch (protocol/dispatch.h), with a by-value
// argument copied from the live table, as one program copies it.
//
// What print_vector and print_table print goes to a fresh stream handed to
// them for the call, in the classic locale and a fresh stream's format, so
// that what a call prints depends on the call alone; std::cout, one for the
// whole process, is never touched, and checks may run on several threads.
#ifndef DBTABLE_GRADE_EXPLORE_TABLE_LIBRARY_H_
#define DBTABLE_GRADE_EXPLORE_TABLE_LIBRARY_H_

#include <cstddef>
#include <functional>
#include <locale>
#include <optional>
#include <sstream>
#include <vector>

#include "explore/library.h"
#include "protocol/dispatch.h"
#include "protocol/operations.h"

namespace dbgrade::explore {

// Tables of class Table, one per live handle. Invariant: the tables held
// are exactly the handles created and not yet freed; a handle whose
// creating call threw (a rejected join) was never created.
template <class Table>
class TableLibrary : public Library {
 public:
  Ending run(const std::vector<wire::Call>& calls,
             const std::function<bool(size_t, const Observed&)>& seen) override {
    for (size_t i = 0; i < calls.size(); ++i) {
      std::optional<Observed> got = call(calls[i]);
      if (!got) return Ending{Ending::Kind::kProtocol, 0, "a call names a table it does not have"};
      if (!seen(i, *got)) break;
    }
    return Ending{};
  }

  // Makes one call. Returns nothing, and changes nothing, when the call
  // names a handle that is not a live table, or creates one that is.
  std::optional<Observed> call(const wire::Call& c) {
    if (!wire::is_op(c.op)) return std::nullopt;
    const wire::Operation& o = wire::operation(c.op);
    const bool needs_table = o.form != wire::Form::kConstruct;
    const bool needs_other = wire::takes(o, wire::Arg::kOther);
    if (needs_table && table(c.table) == nullptr) return std::nullopt;
    if (needs_other && table(c.other) == nullptr) return std::nullopt;
    if (o.creates && (c.result == 0 || table(c.result) != nullptr)) return std::nullopt;

    std::ostringstream printed;
    printed.imbue(std::locale::classic());
    wire::InProcess side{&printed};
    Observed got;
    got.answer = wire::answer(tables_, c, side);
    got.printed = printed.str();
    return got;
  }

  // The live table of handle `h`, or nullptr.
  Table* table(wire::Handle h) { return tables_.find(h); }

 private:
  wire::Tables<Table> tables_;
};

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_TABLE_LIBRARY_H_
