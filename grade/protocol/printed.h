// The judge's standard output holds two kinds of bytes: its own lines
// (check failures, search lines, protocol breaches) and what the library
// printed, placed where each call stands. The judge writes the library's
// bytes between two marks so that dbtable-grade can tell them apart, and
// dbtable-grade turns that stream into report lines in which every line that
// holds a byte the library printed begins with "| ".
//
//   kPrintedBegin  the library's bytes follow
//   kPrintedEnd    the judge's own bytes follow
//   kEscape twice  one kEscape byte, in either kind
//
// The judge's own text never holds kEscape; the library's may, doubled.
#ifndef DBTABLE_GRADE_PROTOCOL_PRINTED_H_
#define DBTABLE_GRADE_PROTOCOL_PRINTED_H_

#include <string>
#include <string_view>

namespace dbgrade::wire {

inline constexpr char kEscape = '\x10';  // DLE
inline constexpr std::string_view kPrintedBegin = "\x10[";
inline constexpr std::string_view kPrintedEnd = "\x10]";

// The mark that begins every line holding a byte the library printed.
inline constexpr std::string_view kPrintedMark = "| ";

// `chunk`, printed by the library, as the judge writes it: between the two
// marks, with every kEscape doubled.
std::string printed_chunk(std::string_view chunk);

// The judge's output (cut anywhere, at the output limit say) as report
// lines: the marks and escapes taken out, and kPrintedMark put in front of
// every line that holds a byte the library printed, its line end included.
// A line that the library begins and the judge ends, or the other way
// round, holds such a byte and is marked whole, so that taking the leading
// marks away gives back exactly what the plain grader prints. Bytes that
// are no mark of the judge's pass through as the judge's own.
std::string printed_lines_marked(std::string_view judge_output);

}  // namespace dbgrade::wire

#endif  // DBTABLE_GRADE_PROTOCOL_PRINTED_H_
