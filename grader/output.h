// How the grader writes its own lines, and how a batch build of it reports a
// scenario's verdict to the program that runs it.
//
// The library under test writes to std::cout as well, and may leave the
// stream in any state: std::hex set, a width, another locale, badbit, an
// exception mask. The grader's own lines (headers, check failures, results,
// search lines, the total) must read the same whatever it left, so they are
// formatted here, into a string, and written unformatted on a cleared stream.
//
// A batch build (DBTABLE_GRADER_BATCH) runs the body of one scenario, the one
// its argument selects, and prints no header, result or total line: the
// program that runs it writes those itself. The frame reports the verdict on
// the descriptor named by the environment variable DBTABLE_GRADE_RESULT_FD,
// after flushing everything the scenario printed, and the process ends there.
// dbtable-grade's judge is such a build (grade/judge/).
#ifndef DBTABLE_GRADER_OUTPUT_H_
#define DBTABLE_GRADER_OUTPUT_H_

#include <ios>
#include <iostream>
#include <string>

#ifdef DBTABLE_GRADER_BATCH
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace grader {

#ifdef DBTABLE_GRADER_BATCH
constexpr bool kBatch = true;
#else
constexpr bool kBatch = false;
#endif

// Writes `text` to std::cout as it is and flushes: no flag, width, fill or
// locale of the stream applies, and an error state or exception mask left on
// it is cleared first.
inline void write_own(const std::string& text) {
  std::ostream& out = std::cout;
  const std::ios_base::iostate mask = out.exceptions();
  out.exceptions(std::ios_base::goodbit);
  out.clear();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  // Restoring a mask that matches the current state would throw at once.
  if (out.good()) out.exceptions(mask);
}

inline void write_own_line(const std::string& line) {
  write_own(line + '\n');
}

// Whether a scenario's body runs: always, except in a batch build, where
// only the selected scenario's does.
inline bool body_runs(bool enabled) {
  return !kBatch || enabled;
}

#ifdef DBTABLE_GRADER_BATCH
// Defined by the program a batch build is linked into: it may check, before
// the verdict, what it must (the judge: that the library's process sent
// nothing unasked for), and returns the verdict to report or ends the
// process itself.
bool settle_verdict(bool ok);

// Reports `ok` on the result descriptor and ends the process at once, so
// that nothing after the verdict (static destructors included) can run.
[[noreturn]] inline void report_and_exit(bool ok) {
  ok = settle_verdict(ok);
  std::cout.flush();
  std::fflush(nullptr);
  const char* fd_text = std::getenv("DBTABLE_GRADE_RESULT_FD");
  const int fd = fd_text != nullptr ? std::atoi(fd_text) : -1;
  const char* verdict = ok ? "PASS\n" : "FAIL\n";
  constexpr ssize_t kVerdictBytes = 5;
  if (fd < 0 || write(fd, verdict, kVerdictBytes) != kVerdictBytes) _exit(3);
  _exit(0);
}
#endif

// The result line of an enabled scenario; a batch build reports it instead.
inline void write_result(bool ok) {
#ifdef DBTABLE_GRADER_BATCH
  report_and_exit(ok);
#else
  write_own_line(std::string(">>> Result: ") + (ok ? "PASS" : "FAIL"));
#endif
}

}  // namespace grader

#endif  // DBTABLE_GRADER_OUTPUT_H_
