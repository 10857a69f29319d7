// golden_run: runs a program and compares its whole standard output, byte for
// byte, with an expected file; its error stream must stay empty and its exit
// status must be 0.
//
//   golden_run <expected-file> <program> [=<argument>]...
//
// Each argument for the program is written with a leading '=' that is
// stripped, so an empty argument ("=") or one with leading blanks ("= 7")
// survives any tool between the test definition and this runner intact.
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int status = 0;
};

bool run(const std::string& program, const std::vector<std::string>& args, Outcome& result) {
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  if (pipe(out_pipe.data()) != 0 || pipe(err_pipe.data()) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::array<pollfd, 2> fds = {{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  const std::array<std::string*, 2> sinks = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      std::array<char, 4096> buf{};
      ssize_t n = read(fds[k].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[k]->append(buf.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  return waitpid(pid, &result.status, 0) == pid;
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

  Outcome outcome;
  if (!run(argv[2], args, outcome)) {
    std::cerr << "golden_run: cannot run " << argv[2] << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  bool ok = true;
  if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0) {
    std::cout << "exit status: expected 0, got "
              << (WIFEXITED(outcome.status) ? std::to_string(WEXITSTATUS(outcome.status))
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
