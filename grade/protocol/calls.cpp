/*
 * Maps operation and exception codes to their names, and operations to the answer kind they
 * return. An op that is_op rejects never reaches operation(): it gives "?" or kNothing.
 */
#include "calls.h"

#include "protocol/operations.h"

namespace dbgrade::wire {

std::string_view op_name(Op op) {
  return is_op(op) ? operation(op).name : "?";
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
  // Reached only by a value that is none of the enumerators.
  return "?";
}

Answer::Kind answer_kind(Op op) {
  return is_op(op) ? operation(op).answer : Answer::Kind::kNothing;
}

}  // namespace dbgrade::wire
