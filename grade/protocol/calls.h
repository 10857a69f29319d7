// The calls that a judge makes on a library it does not run itself, and the
// answers it gets: one db_table operation each, on tables that live in the
// library's process and are named by handles the judge chooses.
//
// These are plain values. How they travel (frames on a pipe, bounded and
// checked) is the codec's business (codec.h); what they mean is this file's.
//
// Tables: the judge gives every table a handle of its own, a number from 1,
// when it asks for it (kNew, kCopy, kJoin's result), so that calls can be
// sent in a batch without waiting for answers. Handle 0 is never a table.
// kFree ends a handle; a handle is never reused within one library process.
#ifndef DBTABLE_GRADE_PROTOCOL_CALLS_H_
#define DBTABLE_GRADE_PROTOCOL_CALLS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbgrade::wire {

using Handle = uint32_t;

// One operation. The comment gives the fields of Call it reads and the kind
// of Answer it gets back (see Answer::Kind).
enum class Op : uint8_t {
  kNew = 1,        // result: an empty table                       -> kNothing
  kCopy,           // result: a copy of `table`                    -> kNothing
  kFree,           // `table` ends                                 -> kNothing
  kExistColumn,    // table, text[0]                               -> kBool
  kGetColumnId,    // table, text[0]                               -> kInt
  kStringIsValid,  // table, text[0]                               -> kBool
  kValueIsValid,   // table, text[0]                               -> kBool
  kSplit,          // table, text[0], character                    -> kList
  kAzonosNev,      // table, other (passed by value: a copy)       -> kBool
  kAddRow2,        // table, list                                  -> kNothing
  kGetRow,         // table, number                                -> kList
  kAddVector,      // table, list (egyik), list2 (masik)           -> kList
  kPrintVector,    // table, list                                  -> kNothing
  kPrintTable,     // table                                        -> kNothing
  kCountChar,      // table, text[0], character                    -> kSize
  kAddColumn,      // table, text[0]                               -> kNothing
  kColumnNames,    // table                                        -> kList
  kAddRow,         // table                                        -> kNothing
  kRowCount,       // table                                        -> kSize
  kSet,            // table, text[0] (col), number (row), text[1]  -> kNothing
  kGet,            // table, text[0] (col), number (row)           -> kText
  kJoin,           // table, other, text[0] (cond); result         -> kNothing
  kEnd,            // no call follows: the host answers, then exits -> kNothing
};

// The last Op, for range checks.
inline constexpr Op kLastOp = Op::kEnd;

// The operation's name in db_table ("new" and "copy" and "free" for the
// three that are not members: construction, copy construction and
// destruction; "end" for the end of the calls).
std::string_view op_name(Op op);

struct Call {
  Op op = Op::kNew;
  Handle table = 0;                // the table called on; kCopy: the table copied
  Handle other = 0;                // kAzonosNev, kJoin: the argument table
  Handle result = 0;               // kNew, kCopy, kJoin: the handle of the new table
  std::vector<std::string> text;   // string arguments, in order
  std::vector<std::string> list;   // a vector<string> argument
  std::vector<std::string> list2;  // kAddVector's second vector
  uint64_t number = 0;             // a row or position (size_t)
  char character = 0;              // split's `sp`, count_char's `betu`

  friend bool operator==(const Call& a, const Call& b) {
    return a.op == b.op && a.table == b.table && a.other == b.other && a.result == b.result &&
           a.text == b.text && a.list == b.list && a.list2 == b.list2 && a.number == b.number &&
           a.character == b.character;
  }
};

// Which exception a call ended with, as the library threw it.
enum class Thrown : uint8_t {
  kNone = 0,           // it returned
  kInvalidColumnName,  // invalid_column_name
  kInvalidIndex,       // invalid_index
  kInvalidValue,       // invalid_value
  kInvalidCondition,   // invalid_condition
  kOther,              // anything else (std::bad_alloc, a std::string, ...)
  kNotImplemented,     // the library has no such member: nothing was called
};

inline constexpr Thrown kLastThrown = Thrown::kNotImplemented;

// "invalid_column_name" and so on; "another exception" for kOther, "not
// implemented" for kNotImplemented, "" for kNone.
std::string_view thrown_name(Thrown thrown);

struct Answer {
  // What the call returned, by its Op (see there); kNothing when it threw.
  enum class Kind : uint8_t { kNothing = 0, kBool, kInt, kSize, kText, kList };
  Kind kind = Kind::kNothing;
  Thrown thrown = Thrown::kNone;
  bool flag = false;              // kBool
  int64_t integer = 0;            // kInt: get_column_id's int
  uint64_t size = 0;              // kSize: row_count, count_char
  std::string text;               // kText
  std::vector<std::string> list;  // kList

  friend bool operator==(const Answer& a, const Answer& b) {
    return a.kind == b.kind && a.thrown == b.thrown && a.flag == b.flag && a.integer == b.integer &&
           a.size == b.size && a.text == b.text && a.list == b.list;
  }
};

// The kind of answer `op` returns when it does not throw.
Answer::Kind answer_kind(Op op);

}  // namespace dbgrade::wire

#endif  // DBTABLE_GRADE_PROTOCOL_CALLS_H_
