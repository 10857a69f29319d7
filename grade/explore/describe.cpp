/*
 * Turns a call's answer, or the way a library ended, into one phrase for a report. The phrase for
 * an answer is also pasted into the generated counterexample program as its expected text and
 * compared there with what that program's own answer() builds, so a change of wording here needs
 * the same change in counterexample.cpp.
 */
#include "explore/describe.h"

#include <cstring>

#include "explore/shown.h"

namespace dbgrade::explore {

std::string shown(const std::string& s) {
  return embedded::shown(s);
}

std::string shown(const std::vector<std::string>& list) {
  return embedded::shown(list);
}

std::string described(const Observed& got) {
  const wire::Answer& a = got.answer;
  std::string out;
  // Tested before the general case, which would word it as "throws ...".
  if (a.thrown == wire::Thrown::kNotImplemented) {
    out = "is not implemented";
  } else if (a.thrown != wire::Thrown::kNone) {
    out = "throws " + std::string(wire::thrown_name(a.thrown));
  } else {
    switch (a.kind) {
      case wire::Answer::Kind::kNothing:
        out = "returns normally";
        break;
      case wire::Answer::Kind::kBool:
        out = a.flag ? "returns true" : "returns false";
        break;
      case wire::Answer::Kind::kInt:
        out = "returns " + std::to_string(a.integer);
        break;
      case wire::Answer::Kind::kSize:
        out = "returns " + std::to_string(a.size);
        break;
      case wire::Answer::Kind::kText:
        out = "returns " + shown(a.text);
        break;
      case wire::Answer::Kind::kList:
        out = "returns " + shown(a.list);
        break;
    }
  }
  // Added after a throw too: a call that prints x and then throws reads `throws invalid_index,
  // prints "x"`.
  if (!got.printed.empty()) out += ", prints " + shown(got.printed);
  return out;
}

std::string described(const Ending& ending) {
  switch (ending.kind) {
    case Ending::Kind::kNormal:
      return "answered";
    case Ending::Kind::kCrashed: {
      // Null for a number that names no signal, and then the number stands alone; 11 gives "SEGV",
      // hence the added "SIG".
      const char* abbrev = sigabbrev_np(ending.code);
      return "crashed with signal " + std::to_string(ending.code) +
             (abbrev != nullptr ? " (SIG" + std::string(abbrev) + ")" : "");
    }
    case Ending::Kind::kExited:
      return "exited with status " + std::to_string(ending.code);
    case Ending::Kind::kTimedOut:
      return "did not answer in time";
    case Ending::Kind::kFlooded:
      return "printed more than it may";
    case Ending::Kind::kProtocol:
      return "broke the protocol: " + ending.text;
    case Ending::Kind::kMemoryFault:
      // Keeps the first line only; without a newline, find gives npos and substr keeps the whole
      // text.
      return "had a memory fault the sanitizers report: " +
             ending.text.substr(0, ending.text.find('\n'));
  }
  return "broke";
}

}  // namespace dbgrade::explore
