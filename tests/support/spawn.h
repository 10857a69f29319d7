// Runs a program for a test or a benchmark: from an argument vector (no
// shell, no search of PATH), in a working directory of the caller's choice,
// with variables added to this process's environment, text on its standard
// input, its standard output and error captured or written to files, chosen
// descriptors of the caller's given to it, and a timeout that kills its
// process group. Every program runs in a process group of its own.
#ifndef DBTABLE_TESTS_SUPPORT_SPAWN_H_
#define DBTABLE_TESTS_SUPPORT_SPAWN_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dbtest {

// A backstop, well beyond any test's own time limit: nothing a test starts
// outlives it.
inline constexpr std::chrono::seconds kDefaultTimeout{1800};

struct Command {
  Command() = default;
  explicit Command(std::vector<std::string> program_and_arguments)
      : argv(std::move(program_and_arguments)) {}

  std::vector<std::string> argv;     // argv[0] is the program's path
  std::string cwd;                   // its working directory; "": this process's
  std::vector<std::string> env;      // NAME=VALUE, added to this process's environment
  std::optional<std::string> input;  // its standard input; none: /dev/null
  // Its standard output and error written to these files instead of being
  // captured; the same path for both: one file for the two streams.
  std::string out_file;
  std::string err_file;
  bool append = false;  // the files are appended to, not truncated
  // Descriptors of the caller's given to it: {descriptor here, number there};
  // a standard stream given so is not captured.
  std::vector<std::pair<int, int>> pass;
  long uid = -1;  // run under this uid (and the gid of that number); -1: this process's
  std::chrono::seconds timeout = kDefaultTimeout;  // from its start; then its group is killed
};

struct Result {
  int wait_status = 0;  // as waitpid gave it
  int exit_code = -1;   // -1 when a signal ended it
  int signal = 0;       // the signal that ended it; 0 when it exited
  bool timed_out = false;
  std::string out;  // captured standard output
  std::string err;  // captured standard error

  // As a shell reports it: the exit code, or 128 and the signal.
  [[nodiscard]] int status() const { return signal != 0 ? 128 + signal : exit_code; }
};

// A started program. Its captured output is read by wait(): one that
// writes more than a pipe holds before that waits until then.
class Process {
 public:
  // Starts `command`; throws std::runtime_error when it cannot be started.
  explicit Process(const Command& command);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  // A program not waited for is killed, group and all, and reaped.
  ~Process();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Whether it has not ended yet (seen without reaping it).
  [[nodiscard]] bool running() const;
  // Reads its captured output and waits for its end, killing its group at
  // its timeout. Once only.
  Result wait();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string input_text_;
  std::chrono::steady_clock::time_point deadline_;
};

// Runs `command` to its end (or its timeout).
Result run(const Command& command);

}  // namespace dbtest

#endif  // DBTABLE_TESTS_SUPPORT_SPAWN_H_
