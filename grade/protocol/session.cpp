#include "protocol/session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

namespace dbgrade::wire {

namespace {

constexpr size_t kChunk = size_t{64} << 10U;
// The longest single wait of poll, so that a far deadline is looked at again.
constexpr long long kLongestWaitMs = 60'000;
// Poll slots: the calls written, the answers, the host's stdout and stderr.
enum Slot : size_t { kCalls, kAnswers, kOut, kErr, kSlots };

void set_nonblocking(int fd) {
  if (fd < 0) return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int wait_ms(Session::Clock::time_point deadline) {
  if (deadline == Session::Clock::time_point::max()) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Session::Clock::now())
          .count();
  return static_cast<int>(std::clamp<long long>(left, 0, kLongestWaitMs));
}

}  // namespace

Session::Session(Fds fds, Settings settings)
    : fds_(std::move(fds)), settings_(std::move(settings)), buffer_(kChunk) {
  for (const Fd* fd : {&fds_.calls, &fds_.answers, &fds_.out, &fds_.err})
    set_nonblocking(fd->get());
}

bool Session::fail(Broken why, std::string reason) {
  if (broken_ == Broken::kNone) {
    broken_ = why;
    reason_ = std::move(reason);
  }
  return false;
}

void Session::keep_output(int fd, const char* data, size_t size) {
  if (fd == fds_.err.get()) {
    const size_t room = settings_.errors - std::min(settings_.errors, errors_.size());
    errors_.append(data, std::min(room, size));
  } else if (settings_.output_sink) {
    settings_.output_sink(std::string_view(data, size));
  } else {
    const size_t room =
        settings_.output_per_call - std::min(settings_.output_per_call, output_.size());
    output_.append(data, std::min(room, size));
    if (size > room) output_cut_ = true;
  }
}

void Session::read_output(int fd, bool drain_only) {
  std::vector<char>& buf = buffer_;
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;  // empty for now
    if (n <= 0) {
      // End of file, or an error: the stream is done.
      if (fd == fds_.out.get()) fds_.out.reset();
      if (fd == fds_.err.get()) fds_.err.reset();
      return;
    }
    keep_output(fd, buf.data(), static_cast<size_t>(n));
    if (!drain_only) return;
  }
}

void Session::write_calls(const std::string& outgoing, size_t& written) {
  const ssize_t n = write(fds_.calls.get(), outgoing.data() + written, outgoing.size() - written);
  if (n > 0) {
    written += static_cast<size_t>(n);
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    // It no longer reads calls; what it sent before is still read, so that
    // a fault there is told as such, until its answers end.
    fds_.calls.reset();
  }
}

bool Session::read_answers() {
  // With one answer awaited, no more than its frame needs, so that bytes
  // the host sent beyond it stay in the pipe. With more answers on their
  // way (a batch), as many as the buffer takes: the answers of a batch come
  // many to a read, and whole frames read are taken before the next read,
  // so that what is held stays within the buffer and a frame. A flood is
  // never held either way.
  std::vector<char>& buf = buffer_;
  const size_t frame_bytes = std::max<size_t>(reader_.wanted(), 1);
  const size_t want = pending_.size() > 1 ? buf.size() : std::min(buf.size(), frame_bytes);
  const ssize_t n = read(fds_.answers.get(), buf.data(), want);
  if (n > 0) {
    reader_.feed(buf.data(), static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  fds_.answers.reset();
  return fail(Broken::kEnded,
              reader_.pending() > 0 ? "it ended in the middle of an answer" : "it ended");
}

Session::Taken Session::take_frame(
    const std::function<bool(uint32_t, const std::string&)>& on_frame) {
  uint32_t sequence = 0;
  std::string payload;
  std::string error;
  switch (reader_.next(sequence, payload, error)) {
    case FrameReader::Status::kBroken:
      fail(Broken::kProtocol, "it sent " + error);
      return Taken::kBroken;
    case FrameReader::Status::kFrame:
      return on_frame(sequence, payload) ? Taken::kOne : Taken::kBroken;
    case FrameReader::Status::kNeedMore:
      break;
  }
  return Taken::kNone;
}

bool Session::pump(const std::string& outgoing, size_t& written,
                   const std::function<bool(uint32_t, const std::string&)>& on_frame,
                   const std::function<bool()>& done) {
  while (!done()) {
    if (broken_ != Broken::kNone) return false;
    // Whole frames already read come first.
    const Taken taken = take_frame(on_frame);
    if (taken == Taken::kBroken) return false;
    if (taken == Taken::kOne) continue;
    if (Clock::now() >= settings_.deadline) {
      // Appended: " " + std::string trips a false -Wrestrict in g++ 12 at
      // -O3 (GCC bug 105651).
      std::string reason = "it did not answer";
      if (!pending_.empty()) reason.append(" ").append(op_name(pending_.front().op));
      return fail(Broken::kDeadline, reason.append(" in time"));
    }
    if (!fds_.answers.valid()) return fail(Broken::kEnded, "its answers ended");
    if (!wait_and_move(outgoing, written)) return false;
  }
  return broken_ == Broken::kNone;
}

bool Session::wait_and_move(const std::string& outgoing, size_t& written) {
  const bool to_write = written < outgoing.size() && fds_.calls.valid();
  std::array<pollfd, kSlots> fds{};
  fds[kCalls] = {to_write ? fds_.calls.get() : -1, POLLOUT, 0};
  fds[kAnswers] = {fds_.answers.get(), POLLIN, 0};
  fds[kOut] = {fds_.out.get(), POLLIN, 0};
  fds[kErr] = {fds_.err.get(), POLLIN, 0};
  if (poll(fds.data(), fds.size(), wait_ms(settings_.deadline)) < 0) {
    return errno == EINTR || fail(Broken::kEnded, "the pipes to it failed");
  }
  if (to_write && fds[kCalls].revents != 0) write_calls(outgoing, written);
  if (fds[kOut].fd >= 0 && fds[kOut].revents != 0) read_output(fds_.out.get(), false);
  if (fds[kErr].fd >= 0 && fds[kErr].revents != 0) read_output(fds_.err.get(), false);
  return fds[kAnswers].revents == 0 || read_answers();
}

bool Session::take_answer(uint32_t sequence, const std::string& payload, Answer& answer,
                          Pending& pending) {
  if (pending_.empty()) {
    return fail(Broken::kProtocol, "it sent an answer numbered " + std::to_string(sequence) +
                                       " when no call was waiting for one");
  }
  pending = pending_.front();
  if (sequence != pending.sequence) {
    return fail(Broken::kProtocol, "it sent an answer numbered " + std::to_string(sequence) +
                                       " where call " + std::to_string(pending.sequence) + " (" +
                                       std::string(op_name(pending.op)) + ") was waiting");
  }
  std::string error;
  if (!decode_answer(payload, pending.op, answer, error)) {
    return fail(Broken::kProtocol,
                "its answer to " + std::string(op_name(pending.op)) + " is malformed: " + error);
  }
  pending_.pop_front();
  // The host flushed what it printed before it answered: all of it is in
  // the output pipe now.
  if (fds_.out.valid()) read_output(fds_.out.get(), true);
  return true;
}

bool Session::call(const Call& call, Answer& answer) {
  if (broken_ != Broken::kNone) return false;
  const uint32_t sequence = next_sequence_++;
  pending_.push_back({sequence, call.op, 0, false});
  const std::string outgoing = frame(sequence, encode_call(call));
  size_t written = 0;
  bool answered = false;
  output_.clear();
  output_cut_ = false;
  return pump(
      outgoing, written,
      [&](uint32_t seq, const std::string& payload) {
        Pending pending{};
        if (!take_answer(seq, payload, answer, pending)) return false;
        if (pending.sequence == sequence) {
          answered = true;
          // Bytes already read beyond the answer were sent before any
          // call asked for them.
          if (reader_.pending() > 0) {
            return fail(Broken::kProtocol,
                        "it sent more than the answer to " + std::string(op_name(call.op)));
          }
        }
        return true;
      },
      [&] { return answered; });
}

bool Session::batch(const std::vector<Call>& calls, const OnAnswer& on_answer) {
  if (broken_ != Broken::kNone) return false;
  // Calls are framed as they are sent, a few at a time, so that a long
  // batch is never held twice.
  constexpr size_t kAhead = 64;
  size_t framed = 0;
  size_t answered = 0;
  bool stopped = false;
  std::string outgoing;
  size_t written = 0;
  output_.clear();
  output_cut_ = false;
  while (!stopped && answered < calls.size()) {
    if (written == outgoing.size()) {
      outgoing.clear();
      written = 0;
      for (size_t n = 0; n < kAhead && framed < calls.size(); ++n, ++framed) {
        const uint32_t sequence = next_sequence_++;
        pending_.push_back({sequence, calls[framed].op, framed, false});
        outgoing += frame(sequence, encode_call(calls[framed]));
      }
    }
    const size_t answered_before = answered;
    const bool ok = pump(
        outgoing, written,
        [&](uint32_t seq, const std::string& payload) {
          Result result;
          Pending pending{};
          if (!take_answer(seq, payload, result.answer, pending)) return false;
          if (pending.dropped) return true;
          ++answered;
          result.index = pending.index;
          result.output = std::exchange(output_, std::string());
          result.output_cut = std::exchange(output_cut_, false);
          if (!on_answer(result)) stopped = true;
          return true;
        },
        [&] {
          return stopped || answered > answered_before ||
                 (written == outgoing.size() && framed < calls.size());
        });
    if (!ok) return false;
  }
  // What is still in flight is answered later, and dropped then.
  for (Pending& p : pending_) p.dropped = true;
  return true;
}

bool Session::finish(std::chrono::milliseconds wait) {
  if (broken_ != Broken::kNone) {
    fds_.calls.reset();
    return false;
  }
  for (Pending& p : pending_) p.dropped = true;
  const Clock::time_point until = std::min(settings_.deadline, Clock::now() + wait);
  const Clock::time_point kept_deadline = settings_.deadline;
  settings_.deadline = until;
  // The end is a call of its own: the host need not wait for the end of a
  // pipe that other processes of the judge's box may hold open.
  Call end;
  end.op = Op::kEnd;
  Answer ignored;
  if (!call(end, ignored) && broken_ == Broken::kProtocol) {
    settings_.deadline = kept_deadline;
    fds_.calls.reset();
    return false;
  }
  fds_.calls.reset();
  const std::string none;
  size_t written = 0;
  // Ended already (at the end of its answers, or the wait): nothing more to read.
  const bool ended = broken_ == Broken::kEnded || broken_ == Broken::kDeadline;
  const bool ok = !ended && pump(
                                none, written,
                                [&](uint32_t seq, const std::string& payload) {
                                  Answer answer;
                                  Pending pending{};
                                  return take_answer(seq, payload, answer, pending);
                                },
                                [&] { return false; });
  settings_.deadline = kept_deadline;
  (void)ok;  // pump ends only by breaking: at the end of the answers, the wait, or a fault
  if (broken_ == Broken::kProtocol) return false;
  if (reader_.pending() > 0) {
    broken_ = Broken::kNone;
    return fail(Broken::kProtocol,
                "it sent " + std::to_string(reader_.pending()) + " bytes after its last answer");
  }
  // The end of the answers, or the wait running out, is the normal end.
  broken_ = Broken::kNone;
  reason_.clear();
  return true;
}

}  // namespace dbgrade::wire
