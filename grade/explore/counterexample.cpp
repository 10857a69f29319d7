#include "explore/counterexample.h"

#include <map>
#include <set>
#include <string_view>

#include "explore/describe.h"

namespace dbgrade::explore {

namespace {

using wire::Call;
using wire::Handle;
using wire::Op;

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7e;
constexpr unsigned kNibble = 4;
constexpr unsigned kNibbleMask = 0xF;

bool is_hex_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// A C++ expression for exactly the bytes of `s`: a string literal, cut in
// two where a hex escape would swallow the digit after it, and wrapped in
// std::string(..., length) when it holds a NUL.
std::string literal(const std::string& s) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\"";
  bool after_hex = false;
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (after_hex && is_hex_digit(ch)) out += "\" \"";
    after_hex = false;
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '?') {
      out += "\\?";  // never part of a trigraph, in any standard
    } else if (b >= kFirstPrintable && b <= kLastPrintable) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> kNibble];
      out += kHex[b & kNibbleMask];
      after_hex = true;
    }
  }
  out += '"';
  if (s.find('\0') != std::string::npos) {
    return "std::string(" + out + ", " + std::to_string(s.size()) + ")";
  }
  return out;
}

std::string literal(const std::vector<std::string>& list) {
  std::string out = "{";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += literal(list[i]);
  }
  return out + "}";
}

std::string character(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  if (ch == '\'' || ch == '\\') return std::string("'\\") + ch + "'";
  if (b >= kFirstPrintable && b <= kLastPrintable) return std::string("'") + ch + "'";
  return "static_cast<char>(" + std::to_string(b) + ")";
}

std::string number(uint64_t n) {
  if (n == UINT64_MAX) return "SIZE_MAX";
  return std::to_string(n);
}

// The names of the tables: t1, t2, ... in the order they are made. A table
// that the sequence frees is held in a std::optional, so that it can end
// before the others.
class Names {
 public:
  explicit Names(const std::vector<Call>& calls) {
    for (const Call& c : calls) {
      if (c.result != 0 && names_.count(c.result) == 0) {
        names_[c.result] = "t" + std::to_string(names_.size() + 1);
      }
      if (c.op == Op::kFree) freed_.insert(c.table);
    }
  }
  [[nodiscard]] std::string name(Handle h) const {
    const auto it = names_.find(h);
    return it == names_.end() ? "t?" : it->second;
  }
  [[nodiscard]] bool freed(Handle h) const { return freed_.count(h) != 0; }
  // The table as an object to call a member on: "t1." or "t1->".
  [[nodiscard]] std::string member(Handle h) const { return name(h) + (freed(h) ? "->" : "."); }
  // The table as a value: "t1" or "*t1".
  [[nodiscard]] std::string value(Handle h) const { return (freed(h) ? "*" : "") + name(h); }

 private:
  std::map<Handle, std::string> names_;
  std::set<Handle> freed_;
};

std::string expression(const Call& c, const Names& n) {
  const auto text = [&c](size_t i) { return literal(i < c.text.size() ? c.text[i] : ""); };
  const std::string on = n.member(c.table);
  switch (c.op) {
    case Op::kNew:
      return "db_table()";
    case Op::kCopy:
      return "db_table(" + n.value(c.table) + ")";
    case Op::kFree:
      return n.name(c.table) + ".reset()";
    case Op::kExistColumn:
      return on + "exist_column(" + text(0) + ")";
    case Op::kGetColumnId:
      return on + "get_column_id(" + text(0) + ")";
    case Op::kStringIsValid:
      return on + "string_is_valid(" + text(0) + ")";
    case Op::kValueIsValid:
      return on + "value_is_valid(" + text(0) + ")";
    case Op::kSplit:
      return on + "split(" + text(0) + ", " + character(c.character) + ")";
    case Op::kAzonosNev:
      return on + "azonos_nev(" + n.value(c.other) + ")";
    case Op::kAddRow2:
      return on + "add_row2(" + literal(c.list) + ")";
    case Op::kGetRow:
      return on + "get_row(" + number(c.number) + ")";
    case Op::kAddVector:
      return on + "add_vector(" + literal(c.list) + ", " + literal(c.list2) + ")";
    case Op::kPrintVector:
      return on + "print_vector(" + literal(c.list) + ")";
    case Op::kPrintTable:
      return on + "print_table()";
    case Op::kCountChar:
      return on + "count_char(" + text(0) + ", " + character(c.character) + ")";
    case Op::kAddColumn:
      return on + "add_column(" + text(0) + ")";
    case Op::kColumnNames:
      return on + "column_names()";
    case Op::kAddRow:
      return on + "add_row()";
    case Op::kRowCount:
      return on + "row_count()";
    case Op::kSet:
      return on + "set(" + text(0) + ", " + number(c.number) + ", " + text(1) + ")";
    case Op::kGet:
      return on + "get(" + text(0) + ", " + number(c.number) + ")";
    case Op::kJoin:
      return on + "join(" + n.value(c.other) + ", " + text(0) + ")";
    case Op::kEnd:  // never part of a sequence
      break;
  }
  return "";
}

// The handler of the exception `thrown`, as a catch clause's parameter.
std::string handler(wire::Thrown thrown) {
  if (thrown == wire::Thrown::kOther || thrown == wire::Thrown::kNotImplemented) return "...";
  return "const " + std::string(wire::thrown_name(thrown)) + "&";
}

// The call as a statement of its own, its value (if any) dropped.
std::string discarded(const Call& c, const Names& n) {
  const bool temporary = c.op == Op::kNew || c.op == Op::kCopy;
  return (temporary ? "(void)" : "") + expression(c, n) + ";";
}

std::string statement(const Call& c, const Observed& expected, const Names& n) {
  const wire::Thrown thrown = expected.answer.thrown;
  const bool creates = c.op == Op::kNew || c.op == Op::kCopy || c.op == Op::kJoin;
  if (thrown != wire::Thrown::kNone) {
    return "try { " + discarded(c, n) + " } catch (" + handler(thrown) + ") {}  // throws here too";
  }
  if (!creates) return discarded(c, n);
  const std::string name = n.name(c.result);
  if (n.freed(c.result)) {
    if (c.op == Op::kNew) return "std::optional<db_table> " + name + "(std::in_place);";
    return "std::optional<db_table> " + name + "(" +
           (c.op == Op::kCopy ? n.value(c.table) : expression(c, n)) + ");";
  }
  if (c.op == Op::kNew) return "db_table " + name + ";";
  if (c.op == Op::kCopy) return "db_table " + name + " = " + n.value(c.table) + ";";
  return "db_table " + name + " = " + expression(c, n) + ";";
}

// The program's helpers. shown() must write exactly what describe.cpp's
// shown() writes: the expected text is compared with it.
constexpr const char* kHelpers = R"(namespace {

// The string in double quotes, every byte visible: \n, \t, \" and \\ escaped,
// other bytes outside printable ASCII as \xHH.
std::string shown(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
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

std::string shown(const std::vector<std::string>& list) {
  std::string out = "{";
  for (size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ", " : "") + shown(list[i]);
  return out + "}";
}

template <class T>
std::string returned(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "returns true" : "returns false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "returns " + std::to_string(value);
  } else {
    return "returns " + shown(value);
  }
}

// Runs `call` and returns what it wrote to standard output, however it
// wrote it (std::cout, printf or write).
template <class Call>
std::string printed_by(Call call) {
  std::cout.flush();
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    call();
    return "";
  }
  const int saved = dup(1);
  dup2(fileno(file), 1);
  call();
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::rewind(file);
  std::string text;
  for (int ch = std::fgetc(file); ch != EOF; ch = std::fgetc(file)) text += static_cast<char>(ch);
  std::fclose(file);
  return text;
}

}  // namespace
)";

}  // namespace

std::vector<std::string> statements(const std::vector<Call>& calls,
                                    const std::vector<Observed>& expected) {
  const Names n(calls);
  std::vector<std::string> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    out.push_back(statement(calls[i], i < expected.size() ? expected[i] : Observed{}, n));
  }
  return out;
}

std::string call_expression(const std::vector<Call>& calls) {
  const Names n(calls);
  const Call& last = calls.back();
  if (last.op == Op::kNew) return "db_table " + n.name(last.result);
  return expression(last, n);
}

std::string counterexample_program(const std::vector<Call>& calls,
                                   const std::vector<Observed>& expected, uint64_t seed,
                                   const std::string& note) {
  const Names n(calls);
  std::string p;
  p += "// The shortest sequence of calls that dbtable-grade's differential check found\n";
  p += "// (seed " + std::to_string(seed) + ") after which this library answers otherwise than\n";
  p += "// the reference library. The calls before the last set the tables up; the last\n";
  p += "// one is checked. Build it with the library and run it:\n";
  p += "//   g++ -std=c++17 counterexample.cpp database.cpp && ./a.out\n";
  p += "// It exits 1 if the last call's answer differs from the expected one, 0 if not.\n";
  if (!note.empty()) p += "// " + note + "\n";
  const Call& last = calls.back();
  const Observed& want = expected.back();
  p += "#include <unistd.h>\n\n";
  p += "#include <cstdint>\n#include <cstdio>\n#include <iostream>\n#include <optional>\n";
  p += "#include <string>\n#include <type_traits>\n#include <vector>\n\n";
  p += "#include \"database.h\"\n#include \"exceptions.h\"\n\n";
  p += kHelpers;
  p += "\nint main() {\n";
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    p += "  " + statement(calls[i], expected[i], n) + "\n";
  }
  p += "\n  std::string got;\n";
  p += "  const std::string printed = printed_by([&] {\n";
  p += "    try {\n";
  const std::string call = expression(last, n);
  if (wire::answer_kind(last.op) == wire::Answer::Kind::kNothing) {
    p += "      " + discarded(last, n) + "\n";
    p += "      got = \"returns normally\";\n";
  } else {
    p += "      got = returned(" + call + ");\n";
  }
  p += "    }";
  for (const char* type :
       {"invalid_column_name", "invalid_index", "invalid_value", "invalid_condition"}) {
    p += std::string(" catch (const ") + type + "&) {\n      got = \"throws " + type + "\";\n    }";
  }
  p += " catch (...) {\n      got = \"throws another exception\";\n    }\n";
  p += "  });\n";
  p += "  if (!printed.empty()) got += \", prints \" + shown(printed);\n";
  p += "  const std::string expected = " + literal(described(want)) + ";\n";
  p += "  std::cout << " + literal(call_expression(calls) + "\n") + "\n";
  p += "            << \"  expected: \" << expected << \"\\n\"\n";
  p += "            << \"  got:      \" << got << \"\\n\";\n";
  p += "  if (got != expected) {\n";
  p += "    std::cout << \"differs\\n\";\n";
  p += "    return 1;\n";
  p += "  }\n";
  p += "  std::cout << \"matches\\n\";\n";
  p += "  return 0;\n";
  p += "}\n";
  return p;
}

}  // namespace dbgrade::explore
