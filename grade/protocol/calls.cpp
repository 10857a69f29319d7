#include "calls.h"

namespace dbgrade::wire {

std::string_view op_name(Op op) {
  switch (op) {
    case Op::kNew:
      return "new";
    case Op::kCopy:
      return "copy";
    case Op::kFree:
      return "free";
    case Op::kExistColumn:
      return "exist_column";
    case Op::kGetColumnId:
      return "get_column_id";
    case Op::kStringIsValid:
      return "string_is_valid";
    case Op::kValueIsValid:
      return "value_is_valid";
    case Op::kSplit:
      return "split";
    case Op::kAzonosNev:
      return "azonos_nev";
    case Op::kAddRow2:
      return "add_row2";
    case Op::kGetRow:
      return "get_row";
    case Op::kAddVector:
      return "add_vector";
    case Op::kPrintVector:
      return "print_vector";
    case Op::kPrintTable:
      return "print_table";
    case Op::kCountChar:
      return "count_char";
    case Op::kAddColumn:
      return "add_column";
    case Op::kColumnNames:
      return "column_names";
    case Op::kAddRow:
      return "add_row";
    case Op::kRowCount:
      return "row_count";
    case Op::kSet:
      return "set";
    case Op::kGet:
      return "get";
    case Op::kJoin:
      return "join";
    case Op::kEnd:
      return "end";
  }
  return "?";
}

std::string_view thrown_name(Thrown thrown) {
  switch (thrown) {
    case Thrown::kNone:
      return "";
    case Thrown::kInvalidColumnName:
      return "invalid_column_name";
    case Thrown::kInvalidIndex:
      return "invalid_index";
    case Thrown::kInvalidValue:
      return "invalid_value";
    case Thrown::kInvalidCondition:
      return "invalid_condition";
    case Thrown::kOther:
      return "another exception";
    case Thrown::kNotImplemented:
      return "not implemented";
  }
  return "?";
}

Answer::Kind answer_kind(Op op) {
  switch (op) {
    case Op::kExistColumn:
    case Op::kStringIsValid:
    case Op::kValueIsValid:
    case Op::kAzonosNev:
      return Answer::Kind::kBool;
    case Op::kGetColumnId:
      return Answer::Kind::kInt;
    case Op::kCountChar:
    case Op::kRowCount:
      return Answer::Kind::kSize;
    case Op::kGet:
      return Answer::Kind::kText;
    case Op::kSplit:
    case Op::kGetRow:
    case Op::kAddVector:
    case Op::kColumnNames:
      return Answer::Kind::kList;
    case Op::kNew:
    case Op::kCopy:
    case Op::kFree:
    case Op::kAddRow2:
    case Op::kPrintVector:
    case Op::kPrintTable:
    case Op::kAddColumn:
    case Op::kAddRow:
    case Op::kSet:
    case Op::kJoin:
    case Op::kEnd:
      return Answer::Kind::kNothing;
  }
  return Answer::Kind::kNothing;
}

}  // namespace dbgrade::wire
