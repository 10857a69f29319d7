// shown(): a string as a reader sees it in a report, every byte visible.
//
// The lines between the two "embedded" marks are compiled here and are also,
// byte for byte, the shown() of every counterexample program: the build
// copies them into the string literal kShownSource (explore/shown_source.h,
// written by grade/CMakeLists.txt), so that the report's expected text and
// what the program prints are written by one function. They are therefore
// plain C++17 that needs only <string>, <vector> and <cstddef>, and are left
// as a person reading the program would write them.
#ifndef DBTABLE_GRADE_EXPLORE_SHOWN_H_
#define DBTABLE_GRADE_EXPLORE_SHOWN_H_

#include <cstddef>
#include <string>
#include <vector>

namespace dbgrade::explore::embedded {

// NOLINTBEGIN
// clang-format off
// embedded: begin
// The string in double quotes, every byte visible: \n, \t, \" and \\ escaped,
// other bytes outside printable ASCII as \xHH.
inline std::string shown(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (b >= 0x20 && b <= 0x7e) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out + "\"";
}

inline std::string shown(const std::vector<std::string>& list) {
  std::string out = "{";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ", " : "") + shown(list[i]);
  return out + "}";
}
// embedded: end
// clang-format on
// NOLINTEND

}  // namespace dbgrade::explore::embedded

#endif  // DBTABLE_GRADE_EXPLORE_SHOWN_H_
