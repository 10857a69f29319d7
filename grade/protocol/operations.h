// Every operation of the protocol, described once: its name, the fields of
// Call it takes as arguments (in the order the member takes them), the kind
// of answer it gets, and how it stands to db_table (a member, or one of the
// three non-members: construction, copy construction, destruction).
//
// Everything that treats operations alike reads this table: the names in
// reports and protocol errors, the kinds of answer the codec expects, the
// counterexample writer's calls, and the dispatch that runs a call on a
// library (dispatch.h). What genuinely differs per operation is written
// where it differs: the call itself (dispatch.h's Member<op>), and which
// arguments the check's generator draws.
//
// Standard library only: the library's host compiles this header with every
// submission.
#ifndef DBTABLE_GRADE_PROTOCOL_OPERATIONS_H_
#define DBTABLE_GRADE_PROTOCOL_OPERATIONS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/calls.h"

namespace dbgrade::wire {

// One argument of an operation: the field of Call it is read from.
enum class Arg : uint8_t {
  kText0,      // text[0]
  kText1,      // text[1]
  kCharacter,  // character
  kNumber,     // number
  kList,       // list
  kList2,      // list2
  kOther,      // other: a table, passed by value
};

// How an operation stands to db_table.
enum class Form : uint8_t {
  kMember,     // a public member, called on `table`
  kConstruct,  // `db_table t;` into `result`
  kCopy,       // a copy of `table` into `result`
  kDestroy,    // `table` ends
  kEnd,        // the end of the calls: no library operation
};

struct Operation {
  Op op;
  std::string_view name;  // the member's name; "new", "copy", "free", "end" for the rest
  Form form;
  Answer::Kind answer;
  // Members only: the arguments, in the member's order.
  std::array<Arg, 3> args;
  size_t arity;
  // Members only: true for the seven that every submission must have (the
  // grader's scenarios call them); the others are called only if the
  // submission's class has them, and answer Thrown::kNotImplemented if not.
  bool required;
  // Whether the operation makes the table named by `result`.
  bool creates;
  // Whether it writes to standard output.
  bool prints;
};

namespace operations_detail {

using K = Answer::Kind;

constexpr Operation member(Op op, std::string_view name, K answer, bool required = false) {
  return Operation{op, name, Form::kMember, answer, {}, 0, required, false, false};
}
constexpr Operation member(Op op, std::string_view name, K answer, Arg a, bool required = false) {
  return Operation{op, name, Form::kMember, answer, {a}, 1, required, false, false};
}
constexpr Operation member(Op op, std::string_view name, K answer, Arg a, Arg b,
                           bool required = false) {
  return Operation{op, name, Form::kMember, answer, {a, b}, 2, required, false, false};
}
constexpr Operation member(Op op, std::string_view name, K answer, Arg a, Arg b, Arg c,
                           bool required = false) {
  return Operation{op, name, Form::kMember, answer, {a, b, c}, 3, required, false, false};
}
constexpr Operation other(Op op, std::string_view name, Form form, bool creates) {
  return Operation{op, name, form, K::kNothing, {}, 0, false, creates, false};
}
constexpr Operation printing(Operation o) {
  o.prints = true;
  return o;
}
constexpr Operation creating(Operation o) {
  o.creates = true;
  return o;
}

constexpr bool kRequired = true;

}  // namespace operations_detail

// The operations in Op's order, from Op::kNew to kLastOp.
inline constexpr std::array<Operation, static_cast<size_t>(kLastOp)> kOperations = [] {
  using operations_detail::creating;
  using operations_detail::K;
  using operations_detail::kRequired;
  using operations_detail::member;
  using operations_detail::other;
  using operations_detail::printing;
  return std::array<Operation, static_cast<size_t>(kLastOp)>{{
      other(Op::kNew, "new", Form::kConstruct, true),
      other(Op::kCopy, "copy", Form::kCopy, true),
      other(Op::kFree, "free", Form::kDestroy, false),
      member(Op::kExistColumn, "exist_column", K::kBool, Arg::kText0),
      member(Op::kGetColumnId, "get_column_id", K::kInt, Arg::kText0),
      member(Op::kStringIsValid, "string_is_valid", K::kBool, Arg::kText0),
      member(Op::kValueIsValid, "value_is_valid", K::kBool, Arg::kText0),
      member(Op::kSplit, "split", K::kList, Arg::kText0, Arg::kCharacter),
      member(Op::kAzonosNev, "azonos_nev", K::kBool, Arg::kOther),
      member(Op::kAddRow2, "add_row2", K::kNothing, Arg::kList),
      member(Op::kGetRow, "get_row", K::kList, Arg::kNumber),
      member(Op::kAddVector, "add_vector", K::kList, Arg::kList, Arg::kList2),
      printing(member(Op::kPrintVector, "print_vector", K::kNothing, Arg::kList)),
      printing(member(Op::kPrintTable, "print_table", K::kNothing)),
      member(Op::kCountChar, "count_char", K::kSize, Arg::kText0, Arg::kCharacter),
      member(Op::kAddColumn, "add_column", K::kNothing, Arg::kText0, kRequired),
      member(Op::kColumnNames, "column_names", K::kList, kRequired),
      member(Op::kAddRow, "add_row", K::kNothing, kRequired),
      member(Op::kRowCount, "row_count", K::kSize, kRequired),
      member(Op::kSet, "set", K::kNothing, Arg::kText0, Arg::kNumber, Arg::kText1, kRequired),
      member(Op::kGet, "get", K::kText, Arg::kText0, Arg::kNumber, kRequired),
      creating(member(Op::kJoin, "join", K::kNothing, Arg::kOther, Arg::kText0, kRequired)),
      other(Op::kEnd, "end", Form::kEnd, false),
  }};
}();

// Whether `op` is one of the operations.
constexpr bool is_op(Op op) {
  return static_cast<uint8_t>(op) >= static_cast<uint8_t>(Op::kNew) &&
         static_cast<uint8_t>(op) <= static_cast<uint8_t>(kLastOp);
}

// The description of `op`, which is_op().
constexpr const Operation& operation(Op op) {
  return kOperations[static_cast<size_t>(op) - static_cast<size_t>(Op::kNew)];
}

// Whether an operation takes argument `arg`.
constexpr bool takes(const Operation& o, Arg arg) {
  for (size_t i = 0; i < o.arity; ++i) {
    if (o.args[i] == arg) return true;
  }
  return false;
}

namespace operations_detail {

// Every entry stands at its Op's place and is whole: a name, arguments only
// for members, and a result for construction and copy.
constexpr bool well_formed() {
  for (size_t i = 0; i < kOperations.size(); ++i) {
    const Operation& o = kOperations[i];
    if (static_cast<size_t>(o.op) != i + static_cast<size_t>(Op::kNew)) return false;
    if (o.name.empty()) return false;
    if (o.form != Form::kMember && (o.arity != 0 || o.required || o.prints)) return false;
    if (o.arity > o.args.size()) return false;
    const bool makes = o.form == Form::kConstruct || o.form == Form::kCopy;
    if (o.form != Form::kMember && o.creates != makes) return false;
  }
  return true;
}

static_assert(well_formed(), "kOperations must describe every Op, in Op's order");

}  // namespace operations_detail

}  // namespace dbgrade::wire

#endif  // DBTABLE_GRADE_PROTOCOL_OPERATIONS_H_
