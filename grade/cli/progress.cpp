/*
 * Reports how a run over many submissions advances: a line for each one finished and, in live
 * mode, a status line below that is rewritten in place. started() records a start time that
 * finished() turns into a duration, both redraw the status, and done() wipes it at the end.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include "report/outputs.h"

namespace dbgrade {

namespace {

// A steady clock, so that a change of the system time cannot distort durations.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Carriage return and "erase to end of line": the progress line is
// rewritten in place.
constexpr const char* kClearLine = "\r\033[K";
constexpr int kSecondsPerMinute = 60;
constexpr size_t kShortText = 32;

}  // namespace

// began_ calls now_, so now_ must be declared before it in the class. An empty `now` means the
// steady clock.
Progress::Progress(FILE* out, size_t total, Mode mode, Clock now)
    : out_(out),
      total_(total),
      mode_(mode),
      now_(now ? std::move(now) : Clock(steady_seconds)),
      began_(now_()) {}

Progress::Mode Progress::mode_for(int fd, bool quiet) {
  if (quiet) return Mode::kQuiet;
  return isatty(fd) != 0 ? Mode::kLive : Mode::kLines;
}

std::string Progress::duration(double seconds) {
  // 58.9 prints "58.9 s"; a negative time prints as 0.0.
  if (seconds < kSecondsPerMinute - 1) {
    std::array<char, kShortText> text{};
    std::snprintf(text.data(), text.size(), "%.1f s", std::max(0.0, seconds));
    return text.data();
  }
  // Rounded before it is split, so 119.7 becomes 120 and prints "2 min 00 s", never "1 min 60 s".
  const long whole = std::lround(seconds);
  std::array<char, kShortText> text{};
  std::snprintf(text.data(), text.size(), "%ld min %02ld s", whole / kSecondsPerMinute,
                whole % kSecondsPerMinute);
  return text.data();
}

std::string Progress::status_line() const {
  std::string line = std::to_string(done_) + "/" + std::to_string(total_) + " done, " +
                     std::to_string(running_.size()) + " running";
  if (done_ > 0 && done_ < total_) {
    // The pace so far, over the whole class: what is left at that pace.
    const double elapsed = now_() - began_;
    // With 4 of 10 done after 60 s, 15 s each for 6 more gives 90 s. done_ above 0 keeps the
    // division valid.
    const double left = elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_);
    line += ", about " + duration(left) + " left";
  }
  return line;
}

void Progress::show_status() {
  if (mode_ != Mode::kLive) return;
  std::fprintf(out_, "%s%s", kClearLine, status_line().c_str());
  std::fflush(out_);
}

void Progress::started(size_t index) {
  running_[index] = now_();
  show_status();
}

void Progress::finished(size_t index, const SubmissionResult& s) {
  ++done_;
  double seconds = 0;
  // An index never started is reported with 0 seconds.
  if (const auto it = running_.find(index); it != running_.end()) {
    seconds = now_() - it->second;
    running_.erase(it);
  }
  if (mode_ == Mode::kQuiet) return;
  // Appended to: g++ 12 at -O3 falsely warns on "[" + std::string (-Wrestrict,
  // GCC bug 105651).
  std::string line = "dbtable-grade: [";
  line += std::to_string(done_) + "/" + std::to_string(total_) + "] " + printable(s.name) + ": " +
          std::string(status_name(s.status));
  if (s.status == Status::kGraded) {
    line += ", " + std::to_string(s.total) + " points";
    if (s.explore.state != ExploreResult::State::kNotRun) {
      line += ", check " + std::string(explore_state_name(s.explore.state));
    }
  }
  line += ", " + duration(seconds);
  // Wipes the status line so the result takes its place; show_status() then draws it again
  // underneath.
  if (mode_ == Mode::kLive) std::fputs(kClearLine, out_);
  std::fprintf(out_, "%s\n", line.c_str());
  show_status();
  std::fflush(out_);
}

void Progress::done() {
  if (mode_ == Mode::kLive) std::fputs(kClearLine, out_);
  std::fflush(out_);
}

}  // namespace dbgrade
