// golden_run: runs a program and compares its whole standard output, byte for
// byte, with an expected file; its error stream must stay empty and its exit
// status must be 0.
//
//   golden_run <expected-file> <program> [=<argument>]...
//
// Each argument for the program is written with a leading '=' that is
// stripped, so an empty argument ("=") or one with leading blanks ("= 7")
// survives any tool between the test definition and this runner intact.
#include <sys/wait.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace {

// Runs `program` with `args`; false with why in `error` when it cannot.
bool run(const std::string& program, const std::vector<std::string>& args, dbtest::Result& result,
         std::string& error) {
  dbtest::Command command({program});
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  try {
    result = dbtest::run(command);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

// The lines of `text`, each with its line end (the last may lack one).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(in.eof() ? line : line + "\n");
  return lines;
}

void report_difference(const std::string& expected, const std::string& actual) {
  std::vector<std::string> want = lines_of(expected);
  std::vector<std::string> got = lines_of(actual);
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  std::cout << "standard output differs from line " << i + 1 << ":\n";
  std::cout << "  expected: " << (i < want.size() ? want[i] : "(end of output)\n");
  std::cout << "  actual:   " << (i < got.size() ? got[i] : "(end of output)\n");
  std::cout << "whole actual output:\n" << actual << "[end]\n";
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::cerr << "usage: golden_run <expected-file> <program> [=<argument>]...\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "golden_run: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::ostringstream expected;
  expected << file.rdbuf();

  std::vector<std::string> args;
  for (int i = 3; i < argc; ++i) {
    if (argv[i][0] != '=') {
      std::cerr << "golden_run: program argument without leading '=': " << argv[i] << "\n";
      return 2;
    }
    args.emplace_back(argv[i] + 1);
  }

  dbtest::Result outcome;
  std::string error;
  if (!run(argv[2], args, outcome, error)) {
    std::cerr << "golden_run: cannot run " << argv[2] << ": " << error << "\n";
    return 2;
  }
  bool ok = true;
  if (!WIFEXITED(outcome.wait_status) || WEXITSTATUS(outcome.wait_status) != 0) {
    std::cout << "exit status: expected 0, got "
              << (WIFEXITED(outcome.wait_status) ? std::to_string(WEXITSTATUS(outcome.wait_status))
                                                 : "a signal")
              << "\n";
    ok = false;
  }
  if (!outcome.err.empty()) {
    std::cout << "the error stream should be empty, got:\n" << outcome.err << "[end]\n";
    ok = false;
  }
  if (outcome.out != expected.str()) {
    report_difference(expected.str(), outcome.out);
    ok = false;
  }
  return ok ? 0 : 1;
}
