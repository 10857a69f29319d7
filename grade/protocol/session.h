// The judge's side of the protocol: calls sent to a library's host and its
// answers taken back, over four descriptors of the judge's own: calls out,
// answers in, and the host's standard output and error in.
//
// Design:
//  - Everything the host sends is hostile. Frames are read through a
//    FrameReader (codec.h), so no more than one bounded frame is ever held;
//    each answer must carry the number of the oldest call still unanswered
//    and be of the kind its call returns. Anything else breaks the session:
//    kProtocol, with a reason fit for a report line.
//  - The session never blocks on one pipe while the host blocks on another:
//    every wait is one poll over the calls it still has to write, the
//    answers and the host's output, all non-blocking.
//  - What the host prints belongs to the call whose answer comes after it:
//    the host flushes its C and C++ streams before each answer, so when an
//    answer frame is read, the output pipe holds (and is drained of)
//    everything printed before it. Output read before an answer is that
//    call's or an earlier one's.
//  - Ends are told apart: kEnded (the answers reached end of file or the
//    calls could not be written: the host's process ended or closed them),
//    kProtocol (it sent something malformed, oversized, unasked for or out
//    of order) and kDeadline (the deadline passed first). Once broken, a
//    session stays broken and every call returns false at once. A write to
//    calls the host has closed must fail with EPIPE, not end the program:
//    a program that holds a session ignores SIGPIPE, once, at its start.
//  - Everything is bounded: a frame by kMaxFrameBytes, the output kept per
//    call by Settings::output_per_call (the rest is counted as cut), the
//    standard error kept by Settings::errors, the time by Settings::deadline.
#ifndef DBTABLE_GRADE_PROTOCOL_SESSION_H_
#define DBTABLE_GRADE_PROTOCOL_SESSION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "protocol/calls.h"
#include "protocol/codec.h"

namespace dbgrade::wire {

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  // The judge's ends of the pipes; none for an output the judge does not
  // read. The session owns them: each is closed when its stream ends, and
  // all of them when the session is destroyed.
  struct Fds {
    dbgrade::Fd calls;
    dbgrade::Fd answers;
    dbgrade::Fd out;
    dbgrade::Fd err;
  };

  struct Settings {
    size_t output_per_call = size_t{1} << 20U;  // host's stdout kept per call
    size_t errors = size_t{1} << 20U;           // host's stderr kept in all
    Clock::time_point deadline = Clock::time_point::max();
    // When set, the host's standard output is given to it as it is read,
    // and none is kept per call (the sink bounds it).
    std::function<void(std::string_view)> output_sink;
  };

  enum class Broken {
    kNone,
    kEnded,     // the host's process ended, or closed its pipes
    kProtocol,  // it sent something the protocol does not allow
    kDeadline,  // the deadline passed before the answer
  };

  // One answer of a batch: the call's index in the batch, the answer, what
  // the host printed before it (since the previous answer) and whether
  // that was cut at Settings::output_per_call.
  struct Result {
    size_t index = 0;
    Answer answer;
    std::string output;
    bool output_cut = false;
  };
  // Called for each answer, in order; returning false stops the batch.
  using OnAnswer = std::function<bool(const Result&)>;

  Session(Fds fds, Settings settings);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&&) = delete;
  Session& operator=(Session&&) = delete;
  ~Session() = default;

  // Sends `call` and waits for its answer. Returns false when the session
  // is or becomes broken (see broken()); `answer` is then unspecified.
  // Without an output sink, what the host printed before the answer is in
  // last_output().
  bool call(const Call& call, Answer& answer);

  // Sends `calls` while reading their answers, and gives each answer to
  // `on_answer` as it comes. Returns true when every call was answered, or
  // `on_answer` stopped the batch; false when the session broke. Calls not
  // yet sent when it stops are not sent; answers to calls already sent are
  // read, checked and dropped by the next call, batch or finish().
  bool batch(const std::vector<Call>& calls, const OnAnswer& on_answer);

  // Ends the conversation: sends Op::kEnd and closes the calls, so that
  // the host answers and exits, then reads the answers until their end, for
  // `wait` at most. Any byte beyond kEnd's answer is an answer nobody asked
  // for: kProtocol. Returns false when the session is or becomes broken; a
  // host that ended before it answered kEnd (all else answered), or an end
  // of file that does not come within `wait`, is not a fault.
  bool finish(std::chrono::milliseconds wait);

  [[nodiscard]] Broken broken() const { return broken_; }
  // Why it broke, as a phrase: "it sent a frame of 4294967295 bytes ...".
  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] const std::string& last_output() const { return output_; }
  [[nodiscard]] bool last_output_cut() const { return output_cut_; }
  [[nodiscard]] const std::string& errors() const { return errors_; }

 private:
  struct Pending {
    uint32_t sequence;
    Op op;
    size_t index;  // in its batch
    bool dropped;  // its batch has stopped: the answer is checked, not given
  };

  // Writes `outgoing` from `written` on, and reads whatever comes, until
  // `done` holds or the session breaks. `on_frame` gets each frame read.
  bool pump(const std::string& outgoing, size_t& written,
            const std::function<bool(uint32_t, const std::string&)>& on_frame,
            const std::function<bool()>& done);
  // Takes one answer frame for the oldest pending call; false if it breaks.
  bool take_answer(uint32_t sequence, const std::string& payload, Answer& answer, Pending& pending);
  // Reads the host's stdout or stderr: once, or until it is empty now.
  void read_output(int fd, bool drain_only);
  void keep_output(int fd, const char* data, size_t size);
  void write_calls(const std::string& outgoing, size_t& written);
  // One poll over the four pipes, and what it found ready done: calls
  // written, outputs and answers read. False when the session broke.
  bool wait_and_move(const std::string& outgoing, size_t& written);
  // Reads some of the answers; false when they ended (the session breaks).
  bool read_answers();
  enum class Taken { kNone, kOne, kBroken };
  // Takes one whole frame already read, if there is one, to `on_frame`.
  Taken take_frame(const std::function<bool(uint32_t, const std::string&)>& on_frame);
  bool fail(Broken why, std::string reason);

  Fds fds_;
  Settings settings_;
  FrameReader reader_;
  std::deque<Pending> pending_;
  uint32_t next_sequence_ = 1;
  std::string output_;  // host's stdout since the last answer (no sink)
  bool output_cut_ = false;
  std::string errors_;
  Broken broken_ = Broken::kNone;
  std::string reason_;
  // What each read takes in, made once: a buffer made afresh for every
  // answer would be cleared for every call.
  std::vector<char> buffer_;
};

}  // namespace dbgrade::wire

#endif  // DBTABLE_GRADE_PROTOCOL_SESSION_H_
