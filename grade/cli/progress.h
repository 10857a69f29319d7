// Progress on standard error as submissions are graded: a line per finished
// submission with its grading time, and on a terminal one more line, kept up
// to date below them, with the count done, those running and an estimate of
// the time left.
#ifndef DBTABLE_GRADE_PROGRESS_H_
#define DBTABLE_GRADE_PROGRESS_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "model/results.h"

namespace dbgrade {

class Progress {
 public:
  enum class Mode {
    kQuiet,  // nothing at all
    kLines,  // a line per finished submission (a log, a pipe)
    kLive,   // those lines and the progress line (a terminal)
  };
  // Seconds on a monotonic clock.
  using Clock = std::function<double()>;

  // `total` submissions are to be graded; `now` defaults to the steady clock.
  Progress(FILE* out, size_t total, Mode mode, Clock now = {});

  // The mode for standard error: kQuiet when asked, kLive on a terminal.
  static Mode mode_for(int fd, bool quiet);

  // Reports that the submission `index` (in the order given) has started.
  // Neither this nor finished() is thread-safe: call them from one thread
  // at a time.
  void started(size_t index);

  // Reports that `s`, the submission `index`, is finished.
  void finished(size_t index, const SubmissionResult& s);

  // Clears the progress line, if there is one.
  void done();

  // "12.3 s", "4 min 05 s": a duration as the lines show it.
  static std::string duration(double seconds);

 private:
  [[nodiscard]] std::string status_line() const;
  void show_status();

  FILE* out_;
  size_t total_;
  Mode mode_;
  Clock now_;
  double began_;
  size_t done_ = 0;
  std::map<size_t, double> running_;  // index -> when it started
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PROGRESS_H_
