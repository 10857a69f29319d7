#include "explore/counterexample.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "explore/describe.h"
#include "explore/shown_source.h"
#include "protocol/operations.h"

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

// One argument of a member call, as C++.
std::string argument(const Call& c, wire::Arg arg, const Names& n) {
  const auto text = [&c](size_t i) { return literal(i < c.text.size() ? c.text[i] : ""); };
  switch (arg) {
    case wire::Arg::kText0:
      return text(0);
    case wire::Arg::kText1:
      return text(1);
    case wire::Arg::kCharacter:
      return character(c.character);
    case wire::Arg::kNumber:
      return number(c.number);
    case wire::Arg::kList:
      return literal(c.list);
    case wire::Arg::kList2:
      return literal(c.list2);
    case wire::Arg::kOther:
      return n.value(c.other);
  }
  return "";
}

std::string expression(const Call& c, const Names& n) {
  if (!wire::is_op(c.op)) return "";
  const wire::Operation& o = wire::operation(c.op);
  switch (o.form) {
    case wire::Form::kConstruct:
      return "db_table()";
    case wire::Form::kCopy:
      return "db_table(" + n.value(c.table) + ")";
    case wire::Form::kDestroy:
      return n.name(c.table) + ".reset()";
    case wire::Form::kEnd:  // never part of a sequence
      return "";
    case wire::Form::kMember:
      break;
  }
  std::string out = n.member(c.table) + std::string(o.name) + "(";
  for (size_t i = 0; i < o.arity; ++i) {
    if (i > 0) out += ", ";
    out += argument(c, o.args[i], n);
  }
  return out + ")";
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

// The program's helpers, around its shown() (explore/shown.h, the very text
// that describe.cpp's shown() is compiled from): the expected text is
// compared with what the program's shown() writes.
constexpr std::string_view kHelpersBefore = "namespace counterexample {\n\n";
constexpr const char* kHelpersAfter = R"(
inline std::string shown(bool b) { return b ? "true" : "false"; }
inline std::string shown(int n) { return std::to_string(n); }
inline std::string shown(std::size_t n) { return std::to_string(n); }

// Standard output, caught while a call runs: through file descriptor 1
// where there is one, so that printf and write are caught too; elsewhere
// only what goes through std::cout.
class Printed {
 public:
  Printed() {
    std::cout.flush();
#if defined(__unix__) || defined(__APPLE__)
    std::fflush(stdout);
    file_ = std::tmpfile();
    if (file_ != nullptr) {
      saved_ = dup(1);
      dup2(fileno(file_), 1);
    }
#else
    saved_buf_ = std::cout.rdbuf(text_.rdbuf());
#endif
  }
  Printed(const Printed&) = delete;
  Printed& operator=(const Printed&) = delete;
  ~Printed() { end(); }

  std::string end() {
    std::cout.flush();
#if defined(__unix__) || defined(__APPLE__)
    std::fflush(stdout);
    if (file_ != nullptr) {
      dup2(saved_, 1);
      close(saved_);
      std::rewind(file_);
      for (int ch = std::fgetc(file_); ch != EOF; ch = std::fgetc(file_)) {
        text_ << static_cast<char>(ch);
      }
      std::fclose(file_);
      file_ = nullptr;
    }
#else
    if (saved_buf_ != nullptr) std::cout.rdbuf(saved_buf_);
    saved_buf_ = nullptr;
#endif
    return text_.str();
  }

 private:
  std::ostringstream text_;
#if defined(__unix__) || defined(__APPLE__)
  std::FILE* file_ = nullptr;
  int saved_ = -1;
#else
  std::streambuf* saved_buf_ = nullptr;
#endif
};

// What `call` answers, as the differential check writes it: "returns ...",
// "throws ...", then ", prints ..." if it printed anything.
template <class Call>
std::string answer(Call call) {
  std::string said;
  Printed printed;
  try {
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      said = "returns normally";
    } else {
      said = "returns " + shown(call());
    }
  } catch (const invalid_column_name&) {
    said = "throws invalid_column_name";
  } catch (const invalid_index&) {
    said = "throws invalid_index";
  } catch (const invalid_value&) {
    said = "throws invalid_value";
  } catch (const invalid_condition&) {
    said = "throws invalid_condition";
  } catch (...) {
    said = "throws another exception";
  }
  const std::string text = printed.end();
  return text.empty() ? said : said + ", prints " + shown(text);
}

}  // namespace counterexample

using counterexample::answer;
)";

// The call as the body of a lambda: its value returned, if it has one; a
// table it makes assigned to its variable.
std::string body(const Call& c, const Names& n) {
  const wire::Operation& o = wire::operation(c.op);
  if (o.form == wire::Form::kConstruct) return n.value(c.result) + " = db_table();";
  if (o.form == wire::Form::kCopy) return n.value(c.result) + " = " + n.value(c.table) + ";";
  if (o.form == wire::Form::kDestroy) return n.name(c.table) + ".reset();";
  if (o.creates) return n.value(c.result) + " = " + expression(c, n) + ";";
  if (o.answer == wire::Answer::Kind::kNothing) return expression(c, n) + ";";
  return "return " + expression(c, n) + ";";
}

// "returns \"a\"" as what a call should do: "return \"a\"".
std::string should(const std::string& described) {
  std::string out = described;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"returns", "return"}, {"throws", "throw"}, {"prints", "print"}, {"is not", "be"}}) {
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

// One line of text as a comment: what could end it is left out.
std::string comment(std::string text) {
  for (char& ch : text) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return text;
}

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

// The program's opening comment: how to run it, and what differs.
std::string opening(const std::string& checked, const std::string& want, const std::string& got,
                    const std::string& note, uint64_t seed) {
  std::string p;
  p += "// This program runs the submission's own code. To run it in the grader's box instead: "
       "dbtable-grade --replay OUT/NAME\n";
  p += "//\n";
  if (!got.empty()) {
    p += "// What differs: " + comment(checked) + " " + comment(got) + ", where it should " +
         comment(should(want)) + ".\n";
  } else {
    p += "// What is checked: " + comment(checked) + " should " + comment(should(want)) + ".\n";
  }
  if (!note.empty()) p += "// " + comment(note) + "\n";
  p += "//\n";
  p += "// Found by dbtable-grade's differential check (seed " + std::to_string(seed) + ").\n";
  p += "// Build it with the library and run it:\n";
  p += "//   g++ -std=c++17 counterexample.cpp database.cpp && ./a.out\n";
  p += "// It prints each call and its answer, then the last call's expected and actual\n";
  p += "// answer, and exits 1 if they differ, 0 if not. What a call prints is caught\n";
  p += "// through file descriptor 1 on POSIX systems; elsewhere (e.g. MSVC) only what\n";
  p += "// goes through std::cout is, and printf or write output goes to the screen.\n";
  return p;
}

namespace {

// Equal calls in a row, from this many on, are written as one loop.
constexpr size_t kLoopFrom = 3;

// How many calls from `calls[i]` on are equal to it, with equal answers,
// the last call of all (the checked one) never among them.
size_t run_at(const std::vector<Call>& calls, const std::vector<Observed>& expected, size_t i) {
  size_t same = 1;
  while (i + same + 1 < calls.size() && calls[i + same] == calls[i] && calls[i].result == 0 &&
         expected[i + same] == expected[i]) {
    ++same;
  }
  return same;
}

// How many add_column calls from `calls[i]` on are made on its table one
// after the other, with equal answers, each name free of NUL bytes, the last
// call of all never among them: a wide table is written as one loop over
// its names.
size_t names_at(const std::vector<Call>& calls, const std::vector<Observed>& expected, size_t i) {
  const auto plain = [](const Call& c) {
    return c.op == Op::kAddColumn && c.text.size() == 1 &&
           c.text[0].find('\0') == std::string::npos;
  };
  if (!plain(calls[i])) return 1;
  size_t same = 1;
  while (i + same + 1 < calls.size() && plain(calls[i + same]) &&
         calls[i + same].table == calls[i].table && expected[i + same] == expected[i]) {
    ++same;
  }
  return same;
}

// The longer of the two runs from `calls[i]` on, as one loop writes it.
size_t loop_at(const std::vector<Call>& calls, const std::vector<Observed>& expected, size_t i) {
  return std::max(run_at(calls, expected, i), names_at(calls, expected, i));
}

// The loop over the names of the add_column calls calls[i, i + count).
std::string names_loop(const std::vector<Call>& calls, size_t i, size_t count, const Names& n) {
  std::string names;
  for (size_t k = i; k < i + count; ++k) {
    if (k > i) names += ", ";
    names += literal(calls[k].text[0]);
  }
  const std::string table = n.member(calls[i].table);
  std::string p = "  for (const char* name : {" + names + "}) said = answer([&] { " + table +
                  "add_column(name); });\n";
  p += "  std::cout << " +
       literal(table + "add_column(name) for " + std::to_string(count) + " names: ") +
       " << said << \"\\n\";\n";
  return p;
}

// The copy `c`, constructed where it is made, and the line that shows it.
std::string copy_lines(const Call& c, const Names& n) {
  const std::string made = n.freed(c.result)
                               ? "std::optional<db_table> " + n.name(c.result) +
                                     "(std::in_place, " + n.value(c.table) + ");"
                               : "db_table " + n.name(c.result) + " = " + n.value(c.table) + ";";
  return "  " + made + "\n  std::cout << " + literal(made + "\n") + ";\n";
}

}  // namespace

size_t written_calls(const std::vector<Call>& calls, const std::vector<Observed>& expected) {
  size_t written = 0;
  for (size_t i = 0; i < calls.size();) {
    const size_t same = i + 1 < calls.size() ? loop_at(calls, expected, i) : 1;
    if (calls[i].op != Op::kNew) ++written;
    i += same >= kLoopFrom ? same : 1;
  }
  return written;
}

std::string counterexample_program(const std::vector<Call>& calls,
                                   const std::vector<Observed>& expected, uint64_t seed,
                                   const std::string& note, const std::string& got) {
  const Names n(calls);
  const Call& last = calls.back();
  const Observed& want = expected.back();
  const std::string checked = call_expression(calls);
  std::string p = opening(checked, described(want), got, note, seed);
  p += "#include <cstddef>\n#include <cstdint>\n#include <cstdio>\n#include <iostream>\n";
  p += "#include <optional>\n#include <sstream>\n#include <string>\n#include <type_traits>\n";
  p += "#include <vector>\n\n";
  p += "#if defined(__unix__) || defined(__APPLE__)\n#include <unistd.h>\n#endif\n\n";
  p += "#include \"database.h\"\n#include \"exceptions.h\"\n\n";
  p += kHelpersBefore;
  p += kShownSource;
  p += kHelpersAfter;
  p += "\nint main() {\n";
  // Every table is declared first, so that each call, a table-making one
  // too, is one answer() like the others.
  std::set<Handle> declared;
  for (const Call& c : calls) {
    if (c.result == 0 || c.op == Op::kCopy || declared.count(c.result) != 0) continue;
    declared.insert(c.result);
    p += n.freed(c.result) ? "  std::optional<db_table> " + n.name(c.result) + "(std::in_place);\n"
                           : "  db_table " + n.name(c.result) + ";\n";
  }
  const auto creates_only = [](const Call& c) { return c.op == Op::kNew; };
  bool loops = false;
  for (size_t i = 0; i + 1 < calls.size();) {
    const Call& c = calls[i];
    const size_t same = run_at(calls, expected, i);
    if (creates_only(c)) {
      ++i;  // declared above
      continue;
    }
    if (c.op == Op::kCopy) {  // constructed where it is made, as a copy is
      p += copy_lines(c, n);
      ++i;
      continue;
    }
    const size_t names = names_at(calls, expected, i);
    if (names >= kLoopFrom && names > same) {
      if (!loops) p += "  std::string said;\n";
      loops = true;
      p += names_loop(calls, i, names, n);
      i += names;
      continue;
    }
    std::string text = call_expression(
        std::vector<Call>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(i) + 1));
    // The result was declared above: the label reads as the assignment
    // the line makes.
    if (c.op == Op::kJoin) text.insert(0, n.value(c.result) + " = ");
    if (same >= kLoopFrom) {
      if (!loops) p += "  std::string said;\n";
      loops = true;
      p += "  for (int i = 0; i < " + std::to_string(same) + "; ++i) said = answer([&] { " +
           body(c, n) + " });\n";
      p += "  std::cout << " + literal(text + " (" + std::to_string(same) + " times): ") +
           " << said << \"\\n\";\n";
      i += same;
      continue;
    }
    p += "  std::cout << " + literal(text + ": ") + " << answer([&] { " + body(c, n) +
         " }) << \"\\n\";\n";
    ++i;
  }
  // A copy checked last is constructed in its answer, as every copy is
  // where it is made: no line before declares it.
  const std::string checked_body =
      last.op == Op::kCopy ? "db_table " + n.name(last.result) + " = " + n.value(last.table) + ";"
                           : body(last, n);
  p += "\n  const std::string got = answer([&] { " + checked_body + " });\n";
  p += "  const std::string expected = " + literal(described(want)) + ";\n";
  p += "  std::cout << " + literal(checked + "\n") + " << \"  expected: \" << expected\n";
  p += "            << \"\\n  got:      \" << got << \"\\n\";\n";
  p += "  return got == expected ? 0 : 1;\n";
  p += "}\n";
  return p;
}

}  // namespace dbgrade::explore
