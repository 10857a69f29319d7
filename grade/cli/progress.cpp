#include "cli/progress.h"

#include <string>

#include "report/outputs.h"

namespace dbgrade {

Progress::Progress(FILE* out, size_t total, bool live) : out_(out), total_(total), live_(live) {}

void Progress::finished(const SubmissionResult& s) {
  ++done_;
  // Appended to: g++ 12 at -O3 falsely warns on "[" + std::string (-Wrestrict,
  // GCC bug 105651).
  std::string line = "[";
  line += std::to_string(done_) + "/" + std::to_string(total_) + "] " + printable(s.name) + ": " +
          std::string(status_name(s.status));
  if (s.status == Status::kGraded) line += ", " + std::to_string(s.total) + " points";
  if (live_) {
    // Carriage return and "erase to end of line" keep one line up to date.
    std::fprintf(out_, "\r\033[K%s", line.c_str());
  } else {
    std::fprintf(out_, "dbtable-grade: %s\n", line.c_str());
  }
  std::fflush(out_);
}

void Progress::done() {
  if (live_ && done_ > 0) std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace dbgrade
