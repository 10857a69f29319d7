// This program runs the submission's own code. To run it in the grader's box instead: dbtable-grade --replay OUT/NAME
//
// What differs: t2.get("a", 2) returns "b", where it should return "".
//
// Found by dbtable-grade's differential check (seed 17).
// Build it with the library and run it:
//   g++ -std=c++17 counterexample.cpp database.cpp && ./a.out
// It prints each call and its answer, then the last call's expected and actual
// answer, and exits 1 if they differ, 0 if not. What a call prints is caught
// through file descriptor 1 on POSIX systems; elsewhere (e.g. MSVC) only what
// goes through std::cout is, and printf or write output goes to the screen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "database.h"
#include "exceptions.h"

namespace counterexample {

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

int main() {
  db_table t1;
  std::cout << "t1.add_column(\"a\"): " << answer([&] { t1.add_column("a"); }) << "\n";
  std::string said;
  for (int i = 0; i < 3; ++i) said = answer([&] { t1.add_row(); });
  std::cout << "t1.add_row() (3 times): " << said << "\n";
  db_table t2 = t1;
  std::cout << "db_table t2 = t1;\n";
  std::cout << "t1.set(\"a\", 2, \"b\"): " << answer([&] { t1.set("a", 2, "b"); }) << "\n";

  const std::string got = answer([&] { return t2.get("a", 2); });
  const std::string expected = "returns \"\"";
  std::cout << "t2.get(\"a\", 2)\n" << "  expected: " << expected
            << "\n  got:      " << got << "\n";
  return got == expected ? 0 : 1;
}
