#include "run/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbgrade {

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes are drained after the process ended; only a process
// that escaped its run could keep them open longer.
constexpr std::chrono::milliseconds kDrain{500};
constexpr size_t kChunk = size_t{64} * 1024;
// Text kept of the status line and of the verdict: either fits many times.
constexpr size_t kLineLimit = 64;

// Whether `passed` gives the box its own descriptor `inside`.
bool passes(const std::vector<PassedFd>& passed, int inside) {
  return std::any_of(passed.begin(), passed.end(),
                     [inside](const PassedFd& p) { return p.inside == inside; });
}

}  // namespace

// Reads what is there now; returns false at end of file or on an error.
bool read_some(int fd, Capture& into) {
  std::array<char, kChunk> buf{};
  const ssize_t n = read(fd, buf.data(), buf.size());
  if (n > 0) {
    into.add(buf.data(), static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Reads until the pipe is empty for now, without waiting.
void read_available(int fd, Capture& into) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::array<char, kChunk> buf{};
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
    into.add(buf.data(), static_cast<size_t>(n));
  }
  fcntl(fd, F_SETFL, flags);
}

Channels open_channels(const Request& request) {
  Channels channels;
  if (!passes(request.passed, 0)) {
    channels.null_input = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!channels.null_input.valid()) {
      throw std::runtime_error(std::string("cannot open /dev/null: ") + std::strerror(errno));
    }
  }
  if (!passes(request.passed, 1)) channels.out = make_pipe();
  if (!passes(request.passed, 2)) channels.err = make_pipe();
  channels.status = make_pipe();
  if (request.result_channel) channels.result = make_pipe();
  return channels;
}

Streams streams_of(const Channels& channels, int pidfd, const Limits& limits) {
  Streams streams;
  streams.fds[kOut] = {channels.out.read.get(), POLLIN, 0};
  streams.fds[kErr] = {channels.err.read.get(), POLLIN, 0};
  streams.fds[kStatus] = {channels.status.read.get(), POLLIN, 0};
  streams.fds[kResult] = {channels.result.read.get(), POLLIN, 0};
  streams.fds[kPid] = {pidfd, POLLIN, 0};
  streams.text[kOut].limit = limits.output_bytes;
  streams.text[kErr].limit = limits.error_bytes;
  streams.text[kStatus].limit = kLineLimit;
  streams.text[kResult].limit = kLineLimit;
  return streams;
}

// What is still in the pipes after the end belongs to the run: read until
// every pipe is at its end, for kDrain at most.
void drain(Streams& streams) {
  const Clock::time_point drain_until = Clock::now() + kDrain;
  for (;;) {
    const bool open = streams.any_pipe_open();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(drain_until - Clock::now()).count();
    if (!open || left <= 0) return;
    if (poll(streams.fds.data(), kPipes, static_cast<int>(left)) <= 0) return;
    streams.read_ready();
  }
}

}  // namespace dbgrade
