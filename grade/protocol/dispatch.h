// Running one Call on a db_table-like class: the single dispatch that both
// the library's host (over a submission's db_table, in a process of its own)
// and the check's in-process library (over the project's own db_table, or a
// test's class) instantiate, so that the two cannot drift apart.
//
// A call's member is written once, as Member<op>::call below; which members
// exist, what they take and what they answer is operations.h's table. A
// member that the table marks required is called directly, so that a class
// lacking it does not build; any other is called only if the class has it,
// as found at compile time, and answers Thrown::kNotImplemented otherwise.
//
// The two users differ in two ways only, given as the Side parameter:
//  - a table passed by value (`other`): the host gets, for each call, a twin
//    the judge copied for it (kCopy) and moves it in; the in-process library
//    gets the live table itself and copies it in, as one program would;
//  - printing: the host's library prints to its standard output, which the
//    judge reads; the in-process library prints to a stream it is handed,
//    so that nothing touches the process-wide std::cout.
//
// Standard library only, C++17, clean under -Wall -Wextra -Wpedantic: the
// host compiles this header with every submission. "exceptions.h" is the
// library's own: the submission's in the host, the project's elsewhere.
#ifndef DBTABLE_GRADE_PROTOCOL_DISPATCH_H_
#define DBTABLE_GRADE_PROTOCOL_DISPATCH_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "protocol/calls.h"
#include "protocol/operations.h"

namespace dbgrade::wire {

// Thrown when a call names a handle that is no table: answered as another
// exception.
struct NoSuchTable {};

// The tables of one library, by the judge's handles.
template <class Table>
class Tables {
 public:
  // The live table of `h`, or nullptr.
  [[nodiscard]] Table* find(Handle h) const {
    const auto it = tables_.find(h);
    return it == tables_.end() ? nullptr : it->second.get();
  }
  // The live table of `h`; throws NoSuchTable if there is none.
  [[nodiscard]] Table& at(Handle h) const {
    Table* t = find(h);
    if (t == nullptr) throw NoSuchTable{};
    return *t;
  }
  // Makes `t` the table of `h`, ending the one it had.
  void put(Handle h, std::unique_ptr<Table> t) { tables_[h] = std::move(t); }
  void erase(Handle h) { tables_.erase(h); }

 private:
  std::map<Handle, std::unique_ptr<Table>> tables_;
};

// The host's side: a by-value argument is the twin copied for the call,
// moved in; printing goes to standard output.
struct Standalone {
  template <class T>
  static T&& pass(T& twin) {
    return std::move(twin);
  }
  template <class T>
  static auto print_vector(T& t, std::vector<std::string> v)
      -> decltype(t.print_vector(std::move(v))) {
    return t.print_vector(std::move(v));
  }
  template <class T>
  static auto print_table(T& t) -> decltype(t.print_table()) {
    return t.print_table();
  }
};

// The in-process side: a by-value argument is copied from the live table;
// printing goes to `out`, through the members that take a stream.
struct InProcess {
  std::ostream* out = nullptr;

  template <class T>
  static T& pass(T& table) {
    return table;
  }
  template <class T>
  auto print_vector(T& t, std::vector<std::string> v) const
      -> decltype(t.print_vector(std::move(v), std::declval<std::ostream&>())) {
    return t.print_vector(std::move(v), *out);
  }
  template <class T>
  auto print_table(T& t) const -> decltype(t.print_table(std::declval<std::ostream&>())) {
    return t.print_table(*out);
  }
};

namespace dispatch_detail {

using Strings = std::vector<std::string>;
using Kind = Answer::Kind;

inline std::string text(const Call& c, size_t i) {
  return i < c.text.size() ? c.text[i] : std::string();
}

// Member<op>::call(t, tables, c, side): the member `op` called on `t` with
// the call's arguments, each a fresh value moved in, as the library takes
// them by value; its result as the member returns it. Declared with its
// expression, so that a class without the member has no call.
template <Op op>
struct Member;

template <>
struct Member<Op::kExistColumn> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.exist_column(std::string())) {
    return t.exist_column(text(c, 0));
  }
};
template <>
struct Member<Op::kGetColumnId> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.get_column_id(std::string())) {
    return t.get_column_id(text(c, 0));
  }
};
template <>
struct Member<Op::kStringIsValid> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.string_is_valid(std::string())) {
    return t.string_is_valid(text(c, 0));
  }
};
template <>
struct Member<Op::kValueIsValid> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.value_is_valid(std::string())) {
    return t.value_is_valid(text(c, 0));
  }
};
template <>
struct Member<Op::kSplit> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.split(std::string(), char{})) {
    return t.split(text(c, 0), c.character);
  }
};
template <>
struct Member<Op::kAzonosNev> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& tables, const Call& c, S& side)
      -> decltype(t.azonos_nev(side.pass(std::declval<T&>()))) {
    return t.azonos_nev(side.pass(tables.at(c.other)));
  }
};
template <>
struct Member<Op::kAddRow2> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.add_row2(Strings())) {
    return t.add_row2(Strings(c.list));
  }
};
template <>
struct Member<Op::kGetRow> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.get_row(size_t{})) {
    return t.get_row(static_cast<size_t>(c.number));
  }
};
template <>
struct Member<Op::kAddVector> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.add_vector(Strings(), Strings())) {
    return t.add_vector(Strings(c.list), Strings(c.list2));
  }
};
template <>
struct Member<Op::kPrintVector> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& side)
      -> decltype(side.print_vector(t, Strings())) {
    return side.print_vector(t, Strings(c.list));
  }
};
template <>
struct Member<Op::kPrintTable> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& /*c*/, S& side)
      -> decltype(side.print_table(t)) {
    return side.print_table(t);
  }
};
template <>
struct Member<Op::kCountChar> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/)
      -> decltype(t.count_char(std::string(), char{})) {
    return t.count_char(text(c, 0), c.character);
  }
};
template <>
struct Member<Op::kAddColumn> {
  template <class T, class S>
  static void call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/) {
    t.add_column(text(c, 0));
  }
};
template <>
struct Member<Op::kColumnNames> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& /*c*/, S& /*side*/) {
    return t.column_names();
  }
};
template <>
struct Member<Op::kAddRow> {
  template <class T, class S>
  static void call(T& t, Tables<T>& /*tables*/, const Call& /*c*/, S& /*side*/) {
    t.add_row();
  }
};
template <>
struct Member<Op::kRowCount> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& /*c*/, S& /*side*/) {
    return t.row_count();
  }
};
template <>
struct Member<Op::kSet> {
  template <class T, class S>
  static void call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/) {
    t.set(text(c, 0), static_cast<size_t>(c.number), text(c, 1));
  }
};
template <>
struct Member<Op::kGet> {
  template <class T, class S>
  static auto call(T& t, Tables<T>& /*tables*/, const Call& c, S& /*side*/) {
    return t.get(text(c, 0), static_cast<size_t>(c.number));
  }
};
template <>
struct Member<Op::kJoin> {
  // The result is made in place (guaranteed elision) as the table of
  // `result`; a join that throws makes none.
  template <class T, class S>
  static void call(T& t, Tables<T>& tables, const Call& c, S& side) {
    T& other = tables.at(c.other);
    tables.put(c.result, std::unique_ptr<T>(new T(t.join(side.pass(other), text(c, 0)))));
  }
};

// Whether a result of type R can be the answer of kind K.
template <Kind K, class R>
constexpr bool fits() {
  if constexpr (K == Kind::kBool) return std::is_convertible_v<R, bool>;
  if constexpr (K == Kind::kInt) return std::is_convertible_v<R, int64_t>;
  if constexpr (K == Kind::kSize) return std::is_convertible_v<R, uint64_t>;
  if constexpr (K == Kind::kText) return std::is_convertible_v<R, std::string>;
  if constexpr (K == Kind::kList) return std::is_convertible_v<R, Strings>;
  return true;
}

template <Op op, class T, class S>
using CallResult = decltype(Member<op>::call(std::declval<T&>(), std::declval<Tables<T>&>(),
                                             std::declval<const Call&>(), std::declval<S&>()));

// Whether class T has member `op` with an answer of the right kind.
template <Op op, class T, class S, class = void>
struct Callable : std::false_type {};
template <Op op, class T, class S>
struct Callable<op, T, S, std::void_t<CallResult<op, T, S>>>
    : std::bool_constant<fits<operation(op).answer, CallResult<op, T, S>>()> {};

inline Answer not_implemented() {
  Answer a;
  a.thrown = Thrown::kNotImplemented;
  return a;
}

template <Op op, class T, class S>
Answer run_member(Tables<T>& tables, const Call& c, S& side) {
  constexpr Operation o = operation(op);
  if constexpr (std::disjunction_v<std::bool_constant<o.required>, Callable<op, T, S>>) {
    T& t = tables.at(c.table);
    Answer a;
    a.kind = o.answer;
    if constexpr (o.answer == Kind::kNothing) {
      Member<op>::call(t, tables, c, side);
    } else if constexpr (o.answer == Kind::kBool) {
      a.flag = Member<op>::call(t, tables, c, side);
    } else if constexpr (o.answer == Kind::kInt) {
      a.integer = static_cast<int64_t>(Member<op>::call(t, tables, c, side));
    } else if constexpr (o.answer == Kind::kSize) {
      a.size = Member<op>::call(t, tables, c, side);
    } else if constexpr (o.answer == Kind::kText) {
      a.text = Member<op>::call(t, tables, c, side);
    } else {
      a.list = Member<op>::call(t, tables, c, side);
    }
    return a;
  } else {
    return not_implemented();
  }
}

template <Op op, class T, class S>
Answer run_op(Tables<T>& tables, const Call& c, S& side) {
  constexpr Form form = operation(op).form;
  if constexpr (form == Form::kMember) {
    return run_member<op>(tables, c, side);
  } else if constexpr (form == Form::kConstruct) {
    // Default-initialised, as `db_table t;` is.
    tables.put(c.result, std::unique_ptr<T>(new T));  // NOLINT(modernize-make-unique)
  } else if constexpr (form == Form::kCopy) {
    tables.put(c.result, std::make_unique<T>(tables.at(c.table)));
  } else if constexpr (form == Form::kDestroy) {
    tables.erase(c.table);
  }
  return Answer{};
}

template <class T, class S, size_t... I>
Answer run_any(Tables<T>& tables, const Call& c, S& side, std::index_sequence<I...> /*ops*/) {
  Answer a = not_implemented();
  (void)((c.op == kOperations[I].op && ((a = run_op<kOperations[I].op>(tables, c, side)), true)) ||
         ...);
  return a;
}

inline Answer threw(Thrown thrown) {
  Answer a;
  a.thrown = thrown;
  return a;
}

}  // namespace dispatch_detail

// Runs `c` on `tables`; exceptions are left to the caller.
template <class T, class S>
Answer perform(Tables<T>& tables, const Call& c, S& side) {
  return dispatch_detail::run_any(tables, c, side, std::make_index_sequence<kOperations.size()>());
}

// The call's answer, with the exception it threw, if any, by its type.
template <class T, class S>
Answer answer(Tables<T>& tables, const Call& c, S& side) {
  using dispatch_detail::threw;
  try {
    return perform(tables, c, side);
  } catch (const invalid_column_name&) {
    return threw(Thrown::kInvalidColumnName);
  } catch (const invalid_index&) {
    return threw(Thrown::kInvalidIndex);
  } catch (const invalid_value&) {
    return threw(Thrown::kInvalidValue);
  } catch (const invalid_condition&) {
    return threw(Thrown::kInvalidCondition);
  } catch (...) {
    return threw(Thrown::kOther);
  }
}

}  // namespace dbgrade::wire

#endif  // DBTABLE_GRADE_PROTOCOL_DISPATCH_H_
