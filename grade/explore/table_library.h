// A Library made of a db_table-like class in this process: the project's
// own table as the check's oracle, or, in tests, any class with db_table's
// public members. What print_vector and print_table write to std::cout is
// caught by swapping the stream's buffer for the length of the call; the
// library writes nowhere else. std::cout is one for the whole process, and
// checks run on several threads at once, so the swap is made under one lock,
// and the call prints with a plain format (flags, width, fill, locale) put
// in for its length, so that what it prints depends on the call alone.
#ifndef DBTABLE_GRADE_EXPLORE_TABLE_LIBRARY_H_
#define DBTABLE_GRADE_EXPLORE_TABLE_LIBRARY_H_

#include <cstddef>
#include <ios>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "explore/library.h"

namespace dbgrade::explore {

// The lock of std::cout's buffer, for every TableLibrary.
inline std::mutex& print_mutex() {
  static std::mutex m;
  return m;
}

// A stream's format as a fresh one has it, in the classic locale: what
// the calls print with, whatever else in the process left in std::cout.
inline const std::ios& plain_format() {
  struct Plain {
    std::ios stream{nullptr};
    Plain() { stream.imbue(std::locale::classic()); }
  };
  static const Plain plain;
  return plain.stream;
}

// Tables of class Table, one per live handle. Invariant: `tables_` holds
// exactly the handles created and not yet freed; a handle whose creating
// call threw (a rejected join) was never created.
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
    Table* t = table(c.table);
    Table* other = table(c.other);
    const bool needs_table = c.op != wire::Op::kNew;
    const bool needs_other = c.op == wire::Op::kAzonosNev || c.op == wire::Op::kJoin;
    const bool creates =
        c.op == wire::Op::kNew || c.op == wire::Op::kCopy || c.op == wire::Op::kJoin;
    if ((needs_table && t == nullptr) || (needs_other && other == nullptr)) return std::nullopt;
    if (creates && (c.result == 0 || tables_.count(c.result) != 0)) return std::nullopt;

    Observed got;
    got.answer.kind = wire::answer_kind(c.op);
    const bool prints = c.op == wire::Op::kPrintVector || c.op == wire::Op::kPrintTable;
    std::unique_lock<std::mutex> lock(print_mutex(), std::defer_lock);
    std::ostringstream printed;
    std::streambuf* saved = nullptr;
    std::ios format(nullptr);  // std::cout's, kept while the call prints with the plain one
    if (prints) {
      lock.lock();
      saved = std::cout.rdbuf(printed.rdbuf());
      format.copyfmt(std::cout);
      std::cout.copyfmt(plain_format());
      std::cout.clear();
    }
    try {
      perform(c, t, other, got.answer);
    } catch (const invalid_column_name&) {
      got.answer = thrown(wire::Thrown::kInvalidColumnName);
    } catch (const invalid_index&) {
      got.answer = thrown(wire::Thrown::kInvalidIndex);
    } catch (const invalid_value&) {
      got.answer = thrown(wire::Thrown::kInvalidValue);
    } catch (const invalid_condition&) {
      got.answer = thrown(wire::Thrown::kInvalidCondition);
    } catch (...) {
      got.answer = thrown(wire::Thrown::kOther);
    }
    if (prints) {
      std::cout.copyfmt(format);
      std::cout.rdbuf(saved);
      std::cout.clear();
      got.printed = printed.str();
    }
    return got;
  }

  // The live table of handle `h`, or nullptr.
  Table* table(wire::Handle h) {
    const auto it = tables_.find(h);
    return it == tables_.end() ? nullptr : it->second.get();
  }

 private:
  static wire::Answer thrown(wire::Thrown what) {
    wire::Answer a;
    a.thrown = what;
    return a;
  }

  void perform(const wire::Call& c, Table* t, Table* other, wire::Answer& a) {
    using wire::Op;
    const auto text = [&c](size_t i) { return i < c.text.size() ? c.text[i] : std::string(); };
    switch (c.op) {
      case Op::kNew:
        tables_.emplace(c.result, std::make_unique<Table>());
        break;
      case Op::kCopy:
        tables_.emplace(c.result, std::make_unique<Table>(*t));
        break;
      case Op::kFree:
        tables_.erase(c.table);
        break;
      case Op::kExistColumn:
        a.flag = t->exist_column(text(0));
        break;
      case Op::kGetColumnId:
        a.integer = t->get_column_id(text(0));
        break;
      case Op::kStringIsValid:
        a.flag = t->string_is_valid(text(0));
        break;
      case Op::kValueIsValid:
        a.flag = t->value_is_valid(text(0));
        break;
      case Op::kSplit:
        a.list = t->split(text(0), c.character);
        break;
      case Op::kAzonosNev:
        a.flag = t->azonos_nev(*other);
        break;
      case Op::kAddRow2:
        t->add_row2(c.list);
        break;
      case Op::kGetRow:
        a.list = t->get_row(static_cast<size_t>(c.number));
        break;
      case Op::kAddVector:
        a.list = t->add_vector(c.list, c.list2);
        break;
      case Op::kPrintVector:
        t->print_vector(c.list);
        break;
      case Op::kPrintTable:
        t->print_table();
        break;
      case Op::kCountChar:
        a.size = t->count_char(text(0), c.character);
        break;
      case Op::kAddColumn:
        t->add_column(text(0));
        break;
      case Op::kColumnNames:
        a.list = t->column_names();
        break;
      case Op::kAddRow:
        t->add_row();
        break;
      case Op::kRowCount:
        a.size = t->row_count();
        break;
      case Op::kSet:
        t->set(text(0), static_cast<size_t>(c.number), text(1));
        break;
      case Op::kGet:
        a.text = t->get(text(0), static_cast<size_t>(c.number));
        break;
      case Op::kEnd:  // the end of a conversation: nothing to do in this process
        break;
      case Op::kJoin: {
        auto joined = std::make_unique<Table>(t->join(*other, text(0)));
        tables_.emplace(c.result, std::move(joined));
        break;
      }
    }
  }

  std::map<wire::Handle, std::unique_ptr<Table>> tables_;
};

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_TABLE_LIBRARY_H_
