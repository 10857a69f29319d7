#include "protocol/printed.h"

namespace dbgrade::wire {

std::string printed_chunk(std::string_view chunk) {
  std::string out(kPrintedBegin);
  out.reserve(chunk.size() + kPrintedBegin.size() + kPrintedEnd.size());
  for (const char c : chunk) {
    if (c == kEscape) out += kEscape;
    out += c;
  }
  out += kPrintedEnd;
  return out;
}

std::string printed_lines_marked(std::string_view judge_output) {
  std::string marked;
  marked.reserve(judge_output.size());
  std::string line;      // the line being read, without its mark
  bool printed = false;  // whether the library printed a byte of it
  bool library = false;  // whether the bytes being read are the library's
  const auto add = [&](char c) {
    line += c;
    printed = printed || library;
    if (c != '\n') return;
    if (printed) marked += kPrintedMark;
    marked += line;
    line.clear();
    printed = false;
  };
  for (size_t i = 0; i < judge_output.size(); ++i) {
    const char c = judge_output[i];
    if (c != kEscape) {
      add(c);
      continue;
    }
    if (i + 1 == judge_output.size()) break;  // half a mark, where the output was cut
    const char next = judge_output[i + 1];
    if (next == kEscape) {
      add(kEscape);
    } else if (next == kPrintedBegin[1]) {
      library = true;
    } else if (next == kPrintedEnd[1]) {
      library = false;
    } else {
      add(c);
      continue;
    }
    ++i;
  }
  if (printed) marked += kPrintedMark;
  marked += line;
  return marked;
}

}  // namespace dbgrade::wire
