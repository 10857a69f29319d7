#include "explore/describe.h"

#include <cstring>
#include <string_view>

namespace dbgrade::explore {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7e;
constexpr unsigned kNibble = 4;
constexpr unsigned kNibbleMask = 0xF;

}  // namespace

std::string shown(const std::string& s) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (b >= kFirstPrintable && b <= kLastPrintable) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> kNibble];
      out += kHex[b & kNibbleMask];
    }
  }
  out += '"';
  return out;
}

std::string shown(const std::vector<std::string>& list) {
  std::string out = "{";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += shown(list[i]);
  }
  out += '}';
  return out;
}

std::string described(const Observed& got) {
  const wire::Answer& a = got.answer;
  std::string out;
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
  if (!got.printed.empty()) out += ", prints " + shown(got.printed);
  return out;
}

std::string described(const Ending& ending) {
  switch (ending.kind) {
    case Ending::Kind::kNormal:
      return "answered";
    case Ending::Kind::kCrashed: {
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
  }
  return "broke";
}

}  // namespace dbgrade::explore
