#include "judge/connection.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "exceptions.h"
#include "output.h"
#include "protocol/codec.h"
#include "protocol/printed.h"
#include "protocol/session.h"

namespace dbgrade::judge {

namespace {

// What the library threw that no check of the scenarios expects; it is not
// a std::exception, so nothing but `catch (...)` takes it.
struct library_threw {};

// How long the end of the library's answers is waited for before the verdict.
constexpr std::chrono::milliseconds kFinishWait{1000};

// Writes `report` on the result channel and ends the process at once.
[[noreturn]] void report_and_exit(const char* report) {
  const char* fd_text = std::getenv("DBTABLE_GRADE_RESULT_FD");
  const int fd = fd_text != nullptr ? std::atoi(fd_text) : -1;
  const auto size = static_cast<ssize_t>(std::strlen(report));
  if (fd < 0 || write(fd, report, static_cast<size_t>(size)) != size) _exit(3);
  _exit(0);
}

// A host that has ended must not end the judge with SIGPIPE: a write to its
// closed pipe is an end, told by EPIPE. Set once, before the session's first
// call; the judge's box starts with every signal at its default.
wire::Session& session() {
  static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  static_cast<void>(sigpipe_ignored);
  static wire::Session s(
      {Fd(wire::kJudgeCallsFd), Fd(wire::kJudgeAnswersFd), Fd(wire::kJudgeHostOutputFd), Fd()},
      {size_t{0}, size_t{0}, wire::Session::Clock::time_point::max(),
       // Marked as the library's, for dbtable-grade to tell from
       // the judge's own lines.
       [](std::string_view chunk) { grader::write_own(wire::printed_chunk(chunk)); }});
  return s;
}

[[noreturn]] void end_broken(const wire::Session& s) {
  if (s.broken() == wire::Session::Broken::kProtocol) broke(s.reason());
  report_and_exit(wire::kHostEndedReport);
}

}  // namespace

wire::Handle new_handle() {
  static wire::Handle next = 0;
  return ++next;
}

wire::Answer ask(const wire::Call& call) {
  wire::Answer answer;
  wire::Session& s = session();
  if (!s.call(call, answer)) end_broken(s);
  switch (answer.thrown) {
    case wire::Thrown::kNone:
      return answer;
    case wire::Thrown::kInvalidColumnName:
      throw invalid_column_name();
    case wire::Thrown::kInvalidIndex:
      throw invalid_index();
    case wire::Thrown::kInvalidValue:
      throw invalid_value();
    case wire::Thrown::kInvalidCondition:
      throw invalid_condition();
    case wire::Thrown::kOther:
    case wire::Thrown::kNotImplemented:
      break;
  }
  throw library_threw();
}

void broke(const std::string& reason) {
  grader::write_own_line(">>> the library's process broke the protocol: " + reason);
  report_and_exit("FAIL\n");
}

}  // namespace dbgrade::judge

namespace grader {

// The batch frame's last word before the verdict: the calls end, and the
// library's process must then end its answers without sending any more.
bool settle_verdict(bool ok) {
  dbgrade::wire::Session& s = dbgrade::judge::session();
  if (!s.finish(dbgrade::judge::kFinishWait)) dbgrade::judge::broke(s.reason());
  return ok;
}

}  // namespace grader
