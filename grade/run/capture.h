// What a box's run is read through: /dev/null for its standard input, a pipe
// for each of its standard output and error, its status and its result
// channel, and the text read from each, kept up to its limit (the output's
// and error's from the run's limits, a line's length for the others).
#ifndef DBTABLE_GRADE_CAPTURE_H_
#define DBTABLE_GRADE_CAPTURE_H_

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "base/fd.h"
#include "run/limits.h"
#include "run/process.h"

namespace dbgrade {

// The descriptors the child is given: 0 to kResultFd (standard input, output
// and error, the status and the result channel).
constexpr size_t kChildFds = kResultFd + 1;

// Text read from a pipe, kept up to a limit.
struct Capture {
  std::string text;
  size_t limit = 0;
  bool cut = false;
  bool frozen = false;  // nothing more is kept

  void add(const char* data, size_t n) {
    if (frozen) return;
    const size_t room = limit - std::min(limit, text.size());
    text.append(data, std::min(room, n));
    if (n > room) cut = true;
  }
};

// Reads what is there now; returns false at end of file or on an error.
bool read_some(int fd, Capture& into);

// Reads until the pipe is empty for now, without waiting.
void read_available(int fd, Capture& into);

// The descriptors of one run: /dev/null for its standard input and a pipe
// for each stream this program reads, but those the caller passes itself.
struct Channels {
  Fd null_input;
  Pipe out;
  Pipe err;
  Pipe status;
  Pipe result;  // only with a result channel

  // What the child is given as 0, 1, 2, kStatusFd and kResultFd; -1: none.
  [[nodiscard]] std::array<int, kChildFds> child_ends() const {
    return {null_input.get(), out.write.get(), err.write.get(), status.write.get(),
            result.write.get()};
  }

  // Once the child has them, this program keeps only the reading ends.
  void close_child_ends() {
    out.write.reset();
    err.write.reset();
    status.write.reset();
    result.write.reset();
  }
};

// Opens the descriptors of a run of `request`: none for a stream it passes.
Channels open_channels(const Request& request);

// What poll watches: the run's pipes, then the pidfd that tells its end.
enum Slot : size_t { kOut, kErr, kStatus, kResult, kPid, kSlots };
constexpr size_t kPipes = kPid;  // the slots before kPid are pipes

// The run's pipes as this program polls them, and the text read from each.
struct Streams {
  std::array<pollfd, kSlots> fds{};
  std::array<Capture, kPipes> text{};

  // Reads from each pipe that poll found ready; one at its end (or with an
  // error) is no longer polled.
  void read_ready() {
    for (size_t slot = kOut; slot < kPipes; ++slot) {
      pollfd& p = fds[slot];
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (!read_some(p.fd, text[slot])) p.fd = -1;
    }
  }

  [[nodiscard]] bool any_pipe_open() const {
    return std::any_of(fds.begin(), fds.begin() + kPipes,
                       [](const pollfd& p) { return p.fd >= 0; });
  }
};

// The streams of `channels` and the run's `pidfd`, each pipe's text kept up
// to its limit.
Streams streams_of(const Channels& channels, int pidfd, const Limits& limits);

// What is still in the pipes after the end belongs to the run: read until
// every pipe is at its end, for a short while at most.
void drain(Streams& streams);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_CAPTURE_H_
