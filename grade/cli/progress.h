// Progress on standard error as submissions finish: one live line on a
// terminal, one line per submission otherwise (a log, a pipe).
#ifndef DBTABLE_GRADE_PROGRESS_H_
#define DBTABLE_GRADE_PROGRESS_H_

#include <cstddef>
#include <cstdio>

#include "grading/results.h"

namespace dbgrade {

class Progress {
 public:
  // `total` submissions are to be graded; `live` rewrites one line in place.
  Progress(FILE* out, size_t total, bool live);

  // Reports that `s` is finished. Not thread-safe: call it from one thread
  // at a time.
  void finished(const SubmissionResult& s);

  // Ends the live line, if there is one.
  void done();

 private:
  FILE* out_;
  size_t total_;
  size_t done_ = 0;
  bool live_;
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_PROGRESS_H_
