// The protocol between the judge and a library's host: the codec's frames
// and values, the judge's session against scripted hosts that misbehave,
// and the real host, built against this project's library and against a
// submission with only the members the scenarios call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/calls.h"
#include "protocol/codec.h"
#include "protocol/operations.h"
#include "protocol/session.h"
#include "support/spawn.h"

namespace {

using dbgrade::wire::Answer;
using dbgrade::wire::Call;
using dbgrade::wire::FrameReader;
using dbgrade::wire::Op;
using dbgrade::wire::Session;
using dbgrade::wire::Thrown;
using Kind = Answer::Kind;

// Puts the lowest byte first whatever the machine's own byte order, so u32(1000) is E8 03 00 00.
// The tests build lengths and counts with it by hand, which keeps their expectations apart from
// the codec's own encoder.
std::string u32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFFU));
  return s;
}

// The length goes in front, so the text needs no terminator and may hold zero bytes: str("x") is
// 01 00 00 00 78.
std::string str(const std::string& s) {
  return u32(static_cast<uint32_t>(s.size())) + s;
}

// Fields not named here keep their defaults, and a test sets those its op needs. Handle 1 is the
// default because many of the tests work on one table.
Call call_of(Op op, uint32_t table = 1) {
  Call c;
  c.op = op;
  c.table = table;
  return c;
}

// A kind that carries a value gets that value's default unless the test sets it afterwards, which
// is enough where only the kind is compared.
Answer answer_of(Kind kind, Thrown thrown = Thrown::kNone) {
  Answer a;
  a.kind = kind;
  a.thrown = thrown;
  return a;
}

// Each message is encoded, decoded into a fresh object and compared as a whole. The join uses
// three different handles, 3, 4 and 5, so a codec that swapped two of them would fail here.
TEST(Codec, CallsAndAnswersComeBackAsTheyWent) {
  Call join = call_of(Op::kJoin, 3);
  join.other = 4;
  join.result = 5;
  join.text = {"a1=b1,a2=b3"};
  Call add_vector = call_of(Op::kAddVector);
  // The explicit length 3 is needed: built from the literal alone, the string would stop at its
  // zero byte and the test would no longer cover one. The empty text beside it must keep its place
  // in the list.
  add_vector.list = {"", std::string("a\0b", 3)};
  add_vector.list2 = {"tot\xC4\x82\xC5\x82"};
  Call split = call_of(Op::kSplit);
  split.text = {",kkkk"};
  split.character = ',';
  Call set = call_of(Op::kSet);
  set.text = {"col1", "x"};
  // With all 64 bits set, a number narrowed to 32 bits on the way would come back different.
  set.number = ~uint64_t{0};
  for (const Call& c : {join, add_vector, split, set, call_of(Op::kEnd, 0)}) {
    SCOPED_TRACE(std::string(dbgrade::wire::op_name(c.op)));
    Call back;
    std::string error;
    ASSERT_TRUE(dbgrade::wire::decode_call(dbgrade::wire::encode_call(c), back, error)) << error;
    EXPECT_EQ(back, c);
  }

  // The op stands beside the answer because decode_answer checks the kind against what that op
  // returns; an answer cannot be decoded without knowing its call.
  struct Labelled {
    const char* label;
    Op op;
    Answer answer;
  };
  Answer flag = answer_of(Kind::kBool);
  flag.flag = true;
  Answer id = answer_of(Kind::kInt);
  id.integer = -7;
  Answer rows = answer_of(Kind::kSize);
  // 2 to the power 40 does not fit in 32 bits, so a size cut to four bytes would come back as 0.
  rows.size = uint64_t{1} << 40U;
  Answer cell = answer_of(Kind::kText);
  // A zero byte and a byte that is not valid UTF-8: a text is carried as plain bytes, and the
  // length 2 keeps the literal from ending at the first.
  cell.text = std::string("\0\xff", 2);
  Answer names = answer_of(Kind::kList);
  names.list = {"a", "", "b"};
  const std::vector<Labelled> answers = {
      {"nothing", Op::kAddRow, answer_of(Kind::kNothing)},
      {"a bool", Op::kExistColumn, flag},
      {"an int", Op::kGetColumnId, id},
      {"a size", Op::kRowCount, rows},
      {"a text", Op::kGet, cell},
      {"a list", Op::kColumnNames, names},
      {"a throw", Op::kGet, answer_of(Kind::kNothing, Thrown::kInvalidIndex)},
      {"not implemented", Op::kSplit, answer_of(Kind::kNothing, Thrown::kNotImplemented)},
  };
  for (const Labelled& l : answers) {
    SCOPED_TRACE(l.label);
    Answer back;
    std::string error;
    ASSERT_TRUE(
        dbgrade::wire::decode_answer(dbgrade::wire::encode_answer(l.answer), l.op, back, error))
        << error;
    EXPECT_EQ(back, l.answer);
    // Counted as it is made, and framed whole.
    EXPECT_EQ(dbgrade::wire::answer_bytes(l.answer), dbgrade::wire::encode_answer(l.answer).size());
    // Starts false, so the true expected below has to be written by answer_frame.
    bool whole = false;
    EXPECT_EQ(dbgrade::wire::answer_frame(9, l.answer, whole),
              dbgrade::wire::frame(9, dbgrade::wire::encode_answer(l.answer)));
    EXPECT_TRUE(whole);
  }
}

TEST(Codec, AnAnswerTooLongForAFrameIsSentAsItsLengthAlone) {
  // Just over the cap: the kind, the exception, the text's length and the
  // text fill the frame with the sequence number, and one byte more.
  constexpr size_t kHead = 2 + 4 + 4;
  struct Case {
    const char* label;
    size_t text_bytes;
    bool whole;
  };
  // The frame's length counts everything after the length field itself. A text of kMaxFrameBytes -
  // 10 bytes therefore gives a length of exactly kMaxFrameBytes, which is still accepted, and one
  // byte more gives the first length that is not.
  const std::vector<Case> cases = {
      {"the longest text a frame holds", dbgrade::wire::kMaxFrameBytes - kHead, true},
      {"one byte more", dbgrade::wire::kMaxFrameBytes - kHead + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Answer cell = answer_of(Kind::kText);
    cell.text.assign(c.text_bytes, 'x');
    // Starts as the opposite of what is expected, so a call that left it unwritten would fail in
    // both cases.
    bool whole = !c.whole;
    const std::string bytes = dbgrade::wire::answer_frame(1, cell, whole);
    EXPECT_EQ(whole, c.whole);
    FrameReader reader;
    reader.feed(bytes.data(), bytes.size());
    uint32_t sequence = 0;
    std::string payload;
    std::string error;
    // The reader needs no body to refuse the long answer: the four length bytes alone exceed the
    // cap, so the judge gets a broken frame that names the size and does not wait for bytes that
    // will not come.
    EXPECT_EQ(reader.next(sequence, payload, error),
              c.whole ? FrameReader::Status::kFrame : FrameReader::Status::kBroken);
    if (!c.whole) {
      EXPECT_EQ(bytes, u32(static_cast<uint32_t>(kHead + c.text_bytes)));
      EXPECT_NE(error.find(std::to_string(kHead + c.text_bytes)), std::string::npos) << error;
    }
  }
}

// Each payload is written byte by byte: the kind, the exception, then the value. The reason is
// matched as a part of the message, so its other words may change without breaking the test.
TEST(Codec, EveryMalformedAnswerIsRefusedWithItsReason) {
  struct Bad {
    const char* label;
    Op op;
    std::string payload;
    const char* reason;
  };
  // Payloads with zero bytes are given their length, or they would end early and fail for another
  // reason than the one named. The long text claims 1000 bytes and has 2. The list claims
  // 0x40000000 entries with nothing behind them, which must be refused from the count, before room
  // is made for so many.
  const std::vector<Bad> cases = {
      {"empty", Op::kAddRow, "", "cut short"},
      {"a kind out of range", Op::kAddRow, std::string("\x06\x00", 2), "out of range"},
      {"an exception out of range", Op::kAddRow, std::string("\x00\x07", 2), "out of range"},
      {"the wrong kind for its call", Op::kRowCount, std::string("\x04\x00", 2) + str("x"),
       "returns kind 3"},
      {"a value beside an exception", Op::kGet, std::string("\x04\x01", 2) + str("x"), "threw"},
      {"a bool of 2", Op::kExistColumn, std::string("\x01\x00\x02", 3), "neither 0 nor 1"},
      {"a byte after the end", Op::kAddRow, std::string("\x00\x00\x00", 3), "after its end"},
      {"a text longer than the bytes left", Op::kGet, std::string("\x04\x00", 2) + u32(1000) + "ab",
       "cut short"},
      {"a count beyond the bytes left", Op::kColumnNames,
       std::string("\x05\x00", 2) + u32(0x40000000), "a count beyond the bytes left"},
      {"a cut size", Op::kRowCount, std::string("\x03\x00\x01\x02", 4), "cut short"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.label);
    Answer out;
    std::string error;
    EXPECT_FALSE(dbgrade::wire::decode_answer(b.payload, b.op, out, error));
    EXPECT_NE(error.find(b.reason), std::string::npos) << error;
  }
  Call call;
  std::string error;
  // A call's first byte is its op, and 0 belongs to none, so the call is refused at that byte.
  EXPECT_FALSE(dbgrade::wire::decode_call(std::string(1, '\0'), call, error));
  EXPECT_NE(error.find("out of range"), std::string::npos) << error;
}

// The length includes the four bytes of the sequence number, so 4 is the least a frame can have
// and 3 is just below it. Only the header is fed: the refusal must come from the length alone,
// without waiting for a body or making room for it.
TEST(FrameReader, ALengthOutOfBoundsIsRefusedBeforeItsBody) {
  for (const uint32_t length :
       {uint32_t{0}, uint32_t{3}, dbgrade::wire::kMaxFrameBytes + 1, ~uint32_t{0}}) {
    SCOPED_TRACE(length);
    FrameReader reader;
    const std::string header = u32(length);
    reader.feed(header.data(), header.size());
    uint32_t sequence = 0;
    std::string payload;
    std::string error;
    EXPECT_EQ(reader.next(sequence, payload, error), FrameReader::Status::kBroken);
    EXPECT_NE(error.find(std::to_string(length)), std::string::npos) << error;
  }
}

// The first frame takes 4 + 4 + 3 = 11 bytes and the second 4 + 4 = 8. With one byte fed at a
// time, next() must give a frame after byte 11 and after byte 19 and ask for more in between, also
// when the split falls inside a length or a sequence number.
TEST(FrameReader, AFrameIsTakenWholeWhateverPiecesItComesIn) {
  const std::string stream = dbgrade::wire::frame(7, "abc") + dbgrade::wire::frame(8, "");
  FrameReader reader;
  std::vector<std::pair<uint32_t, std::string>> frames;
  for (const char byte : stream) {
    // Asked before each byte: a reader that wanted nothing while a frame is still incomplete would
    // leave its caller with nothing to read.
    EXPECT_GE(reader.wanted(), 1U);
    reader.feed(&byte, 1);
    uint32_t sequence = 0;
    std::string payload;
    std::string error;
    if (reader.next(sequence, payload, error) == FrameReader::Status::kFrame) {
      frames.emplace_back(sequence, payload);
    }
  }
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0], std::make_pair(uint32_t{7}, std::string("abc")));
  EXPECT_EQ(frames[1], std::make_pair(uint32_t{8}, std::string()));
  // Nothing may stay buffered after the last frame, or the next one would start in the wrong
  // place.
  EXPECT_EQ(reader.pending(), 0U);
}

// A scripted host: a thread on the other ends of the session's pipes.
class FakeHost {
 public:
  using Script = std::function<void(FakeHost&)>;

  // Each pipe is split between the two sides: the script's thread keeps the read end of the calls
  // and the write ends of the answers and the output, and the session gets the other three. The
  // thread is started last, because it uses the descriptors and may use the session's pipes at
  // once.
  explicit FakeHost(Script script, Session::Settings settings = {}) {
    std::array<int, 2> calls{};
    std::array<int, 2> answers{};
    std::array<int, 2> out{};
    EXPECT_EQ(pipe2(calls.data(), O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(answers.data(), O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out.data(), O_CLOEXEC), 0);
    calls_ = calls[0];
    answers_ = answers[1];
    out_ = out[1];
    session_ = std::make_unique<Session>(
        Session::Fds{dbgrade::Fd(calls[1]), dbgrade::Fd(answers[0]), dbgrade::Fd(out[0]), {}},
        std::move(settings));
    // The script is moved into the thread's own closure, since the constructor's parameter is gone
    // before the thread ends.
    thread_ = std::thread([this, script = std::move(script)] {
      script(*this);
      // These two are closed before the rest of the calls is read, so the session sees the host's
      // end at once. The calls pipe stays open meanwhile: closing it too would make the session's
      // writes fail, and a test of an early end would meet that instead.
      close(answers_);
      close(out_);
      // Reads what is left, so that the session never blocks on its calls.
      std::array<char, 4096> buf{};
      while (read(calls_, buf.data(), buf.size()) > 0) {
      }
      close(calls_);
    });
  }
  // The running thread holds `this`, so the object must stay at its address: neither copied nor
  // moved.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  FakeHost(FakeHost&&) = delete;
  FakeHost& operator=(FakeHost&&) = delete;
  ~FakeHost() {
    // The order matters. The thread reads its calls until the session's write end is closed, so
    // joining it first would wait forever.
    session_.reset();  // closes the judge's ends: the script's reads end
    thread_.join();
  }

  Session& session() { return *session_; }

  // The next call the judge sent; false at the end of the calls.
  bool next_call(uint32_t& sequence, Call& call) {
    // Buffered bytes are tried before the pipe is read, because one read can bring many calls.
    // Reading first could block on an empty pipe while a whole call already lies in reader_.
    for (;;) {
      std::string payload;
      std::string error;
      if (reader_.next(sequence, payload, error) == FrameReader::Status::kFrame) {
        // A frame whose call cannot be decoded gives false too, so a script's loop ends there as
        // it does at the end of the calls.
        return dbgrade::wire::decode_call(payload, call, error);
      }
      std::array<char, 4096> buf{};
      const ssize_t n = read(calls_, buf.data(), buf.size());
      // Zero is the end of the pipe, below zero a failed read; either way no further call can
      // come.
      if (n <= 0) return false;
      reader_.feed(buf.data(), static_cast<size_t>(n));
    }
  }
  void send(const std::string& bytes) const {
    // A short write counts as a failure, since half a frame would make the session report
    // something the script did not intend. ASSERT_EQ returns from the function it stands in, so
    // the script itself goes on.
    ASSERT_EQ(write(answers_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void answer(uint32_t sequence, const Answer& a) const {
    send(dbgrade::wire::frame(sequence, dbgrade::wire::encode_answer(a)));
  }
  // The output has a pipe of its own, so a script must print before it answers: text written after
  // the answer could be credited to the next call.
  void print(const std::string& text) const {
    ASSERT_EQ(write(out_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  int calls_ = -1;
  int answers_ = -1;
  int out_ = -1;
  // Keeps the bytes read beyond one call for the following next_call().
  FrameReader reader_;
  std::unique_ptr<Session> session_;
  std::thread thread_;
};

// Answers every call with the kind its op returns, printing "<n>" first.
void honest(FakeHost& host) {
  uint32_t sequence = 0;
  Call call;
  while (host.next_call(sequence, call)) {
    // Appended: "<" + std::string trips a false -Wrestrict in g++ 12 at -O3
    // (GCC bug 105651).
    host.print(std::string("<").append(std::to_string(sequence)).append(">"));
    // Sent after the print above, so that the text is already in its pipe when the session sees
    // the answer.
    host.answer(sequence, answer_of(dbgrade::wire::answer_kind(call.op)));
    // Returning here lets the thread close its ends, which gives finish() the end of the host that
    // it waits for.
    if (call.op == Op::kEnd) return;
  }
}

// Calls are numbered from 1 within a session. The second output is "<2>" and not "<1><2>":
// last_output() holds what one call printed and does not collect.
TEST(Session, EachCallGetsItsAnswerAndWhatWasPrintedBeforeIt) {
  FakeHost host(honest);
  Answer answer;
  ASSERT_TRUE(host.session().call(call_of(Op::kAddRow), answer));
  EXPECT_EQ(host.session().last_output(), "<1>");
  ASSERT_TRUE(host.session().call(call_of(Op::kRowCount), answer));
  EXPECT_EQ(answer.kind, Kind::kSize);
  EXPECT_EQ(host.session().last_output(), "<2>");
  EXPECT_TRUE(host.session().finish(std::chrono::milliseconds(2000)));
}

TEST(Session, ABatchLargerThanAPipeIsSentWhileItsAnswersAreRead) {
  // A host that reads every call before it answers any: the batch (about
  // 200 KB of calls) fills the pipe many times over, and must not stall.
  constexpr size_t kCalls = 5000;
  FakeHost host([](FakeHost& h) {
    std::vector<std::pair<uint32_t, Op>> calls;
    uint32_t sequence = 0;
    Call call;
    // The script counts the calls instead of waiting for their end, because the pipe stays open
    // while the batch runs. A session that held calls back until earlier answers came would hang
    // here, as this host answers nothing before it has all 5000.
    while (calls.size() < kCalls && h.next_call(sequence, call))
      calls.emplace_back(sequence, call.op);
    for (const auto& [s, op] : calls) {
      h.print(std::to_string(s) + ";");
      h.answer(s, answer_of(dbgrade::wire::answer_kind(op)));
    }
  });
  std::vector<Call> calls;
  for (size_t i = 0; i < kCalls; ++i) {
    // Neighbouring calls return different kinds, so an answer matched to the call before or after
    // its own is noticed.
    Call c = call_of(i % 2 == 0 ? Op::kAddColumn : Op::kColumnNames);
    c.text = {std::string(20, 'x')};
    calls.push_back(c);
  }
  size_t seen = 0;
  std::string outputs;
  ASSERT_TRUE(host.session().batch(calls, [&](const Session::Result& r) {
    // The index counts from 0 and the sequence number from 1: the result with index 0 belongs to
    // call 1, whose output is "1;".
    EXPECT_EQ(r.index, seen);
    EXPECT_EQ(r.answer.kind, r.index % 2 == 0 ? Kind::kNothing : Kind::kList);
    outputs += r.output;
    ++seen;
    return true;
  })) << host.session().reason();
  EXPECT_EQ(seen, kCalls);
  // Every output, in order, each with the answer after it.
  std::string expected;
  for (size_t i = 1; i <= kCalls; ++i) expected += std::to_string(i) + ";";
  EXPECT_EQ(outputs, expected);
}

// The first three hosts send bytes that break the rules and give kProtocol; the last two go away
// and give kEnded, even when a frame was begun. The reason has to name the call or the size, so
// that a report can be understood without the bytes.
TEST(Session, AHostThatMisbehavesBreaksItWithTheReason) {
  struct Case {
    const char* label;
    FakeHost::Script script;
    Session::Broken broken;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"an answer numbered for another call",
       [](FakeHost& h) {
         uint32_t s = 0;
         Call c;
         // The session's first call has number 1, so the answer carries 2, as the expected message
         // says.
         if (h.next_call(s, c)) h.answer(s + 1, answer_of(Kind::kNothing));
       },
       Session::Broken::kProtocol, "an answer numbered 2 where call 1 (add_row) was waiting"},
      {"an answer of the wrong kind",
       [](FakeHost& h) {
         uint32_t s = 0;
         Call c;
         // The frame and its number are right here; only the kind is wrong, since add_row returns
         // nothing.
         if (h.next_call(s, c)) h.answer(s, answer_of(Kind::kText));
       },
       Session::Broken::kProtocol, "its answer to add_row is malformed"},
      {"a frame claiming 4 GiB", [](FakeHost& h) { h.send(u32(~uint32_t{0})); },
       Session::Broken::kProtocol, "a frame of 4294967295 bytes"},
      {"an end in the middle of an answer", [](FakeHost& h) { h.send(u32(10) + "ab"); },
       Session::Broken::kEnded, "in the middle of an answer"},
      {"an end before any answer", [](FakeHost& /*h*/) {}, Session::Broken::kEnded, "it ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHost host(c.script);
    Answer answer;
    // call() gives false and does not throw; what went wrong is then read from broken() and
    // reason(), which is why both are checked after it.
    EXPECT_FALSE(host.session().call(call_of(Op::kAddRow), answer));
    EXPECT_EQ(host.session().broken(), c.broken);
    EXPECT_NE(host.session().reason().find(c.reason), std::string::npos) << host.session().reason();
    // Broken stays broken.
    EXPECT_FALSE(host.session().call(call_of(Op::kAddRow), answer));
  }
}

TEST(Session, AnAnswerNobodyAskedForIsFoundAtTheEnd) {
  FakeHost host([](FakeHost& h) {
    uint32_t s = 0;
    Call c;
    while (h.next_call(s, c)) {
      h.answer(s, answer_of(dbgrade::wire::answer_kind(c.op)));
      // This goes out after the right answer to kEnd, so no later call would come across it.
      // finish() has to read on past that answer to find it.
      if (c.op == Op::kEnd) h.answer(s + 1, answer_of(Kind::kNothing));
    }
  });
  Answer answer;
  ASSERT_TRUE(host.session().call(call_of(Op::kAddRow), answer));
  EXPECT_FALSE(host.session().finish(std::chrono::milliseconds(2000)));
  EXPECT_EQ(host.session().broken(), Session::Broken::kProtocol);
  EXPECT_NE(host.session().reason().find("no call was waiting"), std::string::npos)
      << host.session().reason();
}

TEST(Session, ASilentHostMeetsTheDeadline) {
  Session::Settings settings;
  // The deadline is a point in time, not a duration, so it also covers the time spent starting the
  // host's thread.
  settings.deadline = Session::Clock::now() + std::chrono::milliseconds(100);
  FakeHost host(
      [](FakeHost& h) {
        // The script goes on reading without answering. If it returned, its pipes would close and
        // the session would report an end instead of the deadline. The loop ends when the
        // destructor closes the session.
        uint32_t s = 0;
        Call c;
        while (h.next_call(s, c)) {
        }
      },
      std::move(settings));
  Answer answer;
  EXPECT_FALSE(host.session().call(call_of(Op::kGet), answer));
  EXPECT_EQ(host.session().broken(), Session::Broken::kDeadline);
  EXPECT_NE(host.session().reason().find("get"), std::string::npos) << host.session().reason();
}

TEST(Session, AStoppedBatchDropsTheAnswersStillInFlight) {
  FakeHost host(honest);
  std::vector<Call> calls(10, call_of(Op::kRowCount));
  size_t seen = 0;
  // The callback returns true for the first two results and false for the third. Stopping this way
  // is the caller's choice, so batch() still returns true and the session stays usable.
  ASSERT_TRUE(
      host.session().batch(calls, [&](const Session::Result& /*r*/) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3U);
  Answer answer;
  // The answers to calls 4 to 10 may still be on their way and are sizes, while this call returns
  // a list. If one of them were taken for its answer, the session would break as with a wrong
  // kind.
  ASSERT_TRUE(host.session().call(call_of(Op::kColumnNames), answer)) << host.session().reason();
  EXPECT_EQ(answer.kind, Kind::kList);
  EXPECT_TRUE(host.session().finish(std::chrono::milliseconds(2000)));
}

TEST(Operations, EachHasTheNameAndAnswerKindOfItsMember) {
  struct Case {
    Op op;
    const char* name;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {Op::kNew, "new", Kind::kNothing},
      {Op::kCopy, "copy", Kind::kNothing},
      {Op::kFree, "free", Kind::kNothing},
      {Op::kExistColumn, "exist_column", Kind::kBool},
      {Op::kGetColumnId, "get_column_id", Kind::kInt},
      {Op::kStringIsValid, "string_is_valid", Kind::kBool},
      {Op::kValueIsValid, "value_is_valid", Kind::kBool},
      {Op::kSplit, "split", Kind::kList},
      {Op::kAzonosNev, "azonos_nev", Kind::kBool},
      {Op::kAddRow2, "add_row2", Kind::kNothing},
      {Op::kGetRow, "get_row", Kind::kList},
      {Op::kAddVector, "add_vector", Kind::kList},
      {Op::kPrintVector, "print_vector", Kind::kNothing},
      {Op::kPrintTable, "print_table", Kind::kNothing},
      {Op::kCountChar, "count_char", Kind::kSize},
      {Op::kAddColumn, "add_column", Kind::kNothing},
      {Op::kColumnNames, "column_names", Kind::kList},
      {Op::kAddRow, "add_row", Kind::kNothing},
      {Op::kRowCount, "row_count", Kind::kSize},
      {Op::kSet, "set", Kind::kNothing},
      {Op::kGet, "get", Kind::kText},
      {Op::kJoin, "join", Kind::kNothing},
      {Op::kEnd, "end", Kind::kNothing},
  };
  // An operation added to kOperations fails here until it gets a line above, which makes its name
  // and kind a deliberate choice.
  ASSERT_EQ(cases.size(), dbgrade::wire::kOperations.size());
  for (const Case& c : cases) {
    EXPECT_EQ(dbgrade::wire::op_name(c.op), c.name);
    EXPECT_EQ(dbgrade::wire::answer_kind(c.op), c.kind) << c.name;
  }
  // 0 is no operation; asking for its name gives a placeholder, so a message about an unknown op
  // can still be written.
  EXPECT_EQ(dbgrade::wire::op_name(static_cast<Op>(0)), "?");
}

// The real host, started with its pipes on the descriptors it reads and
// writes, and a session on the other ends.
class RealHost {
 public:
  explicit RealHost(const char* program) {
    std::array<int, 2> calls{};
    std::array<int, 2> answers{};
    std::array<int, 2> out{};
    // O_CLOEXEC keeps the host from inheriting the judge's ends. If it held a write end of its own
    // calls pipe, it would never see the calls end and end() would wait forever.
    EXPECT_EQ(pipe2(calls.data(), O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(answers.data(), O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out.data(), O_CLOEXEC), 0);
    dbtest::Command host({program});
    // Each pair is a descriptor here and the number it gets in the host. Standard output goes to
    // the output pipe, so what the library prints reaches the session; standard error stays the
    // test's own, so the host's messages show up in the test log.
    host.pass = {{calls[0], dbgrade::wire::kHostCallsFd},
                 {answers[1], dbgrade::wire::kHostAnswersFd},
                 {out[1], STDOUT_FILENO},
                 {STDERR_FILENO, STDERR_FILENO}};
    // A host that cannot be started is reported as a test failure and leaves process_ empty, which
    // end() allows for.
    EXPECT_NO_THROW(process_.emplace(host));
    // The host has its own copies now. If this process kept answers[1] or out[1], those pipes
    // would still have a writer after the host's death and the session would not see it end.
    close(calls[0]);
    close(answers[1]);
    close(out[1]);
    session_ = std::make_unique<Session>(
        Session::Fds{dbgrade::Fd(calls[1]), dbgrade::Fd(answers[0]), dbgrade::Fd(out[0]), {}},
        Session::Settings{});
  }
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;
  RealHost(RealHost&&) = delete;
  RealHost& operator=(RealHost&&) = delete;
  ~RealHost() { end(); }
  Session& session() { return *session_; }

  // Closes the session and waits for the host: its wait status.
  int end() {
    // Closing the session ends the host's calls, which is what lets it exit; waiting for it first
    // could block forever. process_ is emptied after the wait, so a second end(), such as the
    // destructor's, just returns the stored status.
    session_.reset();
    if (process_) {
      status_ = process_->wait().wait_status;
      process_.reset();
    }
    return status_;
  }

  // The answer to `call`; a broken session fails the test.
  Answer ask(const Call& call) {
    Answer a;
    // EXPECT and not ASSERT, because an ASSERT cannot stand in a function that returns a value.
    // After a failure the caller gets a default answer and goes on.
    EXPECT_TRUE(session_->call(call, a)) << session_->reason();
    return a;
  }

 private:
  std::optional<dbtest::Process> process_;
  int status_ = 0;
  std::unique_ptr<Session> session_;
};

// For calls that make a table: the judge picks the new handle and sends it as `result`.
// make(Op::kCopy, 1, 2) copies table 1 into handle 2, and kNew has no source, so its table is 0.
Call make(Op op, uint32_t table, uint32_t result) {
  Call c = call_of(op, table);
  c.result = result;
  return c;
}

// Adds a call's texts and number to one made by call_of or make. For set and get the texts start
// with the column and the number is the row: with(call_of(Op::kSet, 1), {"a", "x"}, 0) puts x into
// column a of row 0.
Call with(Call c, std::vector<std::string> text, uint64_t number = 0) {
  c.text = std::move(text);
  c.number = number;
  return c;
}

TEST(Host, RunsTheLibrarysTablesAsOneProcessWould) {
  RealHost host(GRADE_TEST_HOST_TABLE);
  host.ask(make(Op::kNew, 0, 1));
  host.ask(with(call_of(Op::kAddColumn, 1), {"a"}));
  host.ask(call_of(Op::kAddRow, 1));
  host.ask(with(call_of(Op::kSet, 1), {"a", "x"}, 0));
  // A copy is a table of its own: changing it leaves the first alone.
  host.ask(make(Op::kCopy, 1, 2));
  host.ask(with(call_of(Op::kSet, 2), {"a", "y"}, 0));
  EXPECT_EQ(host.ask(with(call_of(Op::kGet, 1), {"a"}, 0)).text, "x");
  EXPECT_EQ(host.ask(with(call_of(Op::kGet, 2), {"a"}, 0)).text, "y");
  // The library's exceptions come back by type.
  EXPECT_EQ(host.ask(with(call_of(Op::kGet, 1), {"b"}, 0)).thrown, Thrown::kInvalidIndex);
  // Column a already exists, so a second one is refused. The session goes on after a thrown
  // answer, as the calls below show.
  EXPECT_EQ(host.ask(with(call_of(Op::kAddColumn, 1), {"a"})).thrown, Thrown::kInvalidColumnName);
  // A join's result is a new table under the handle asked for.
  host.ask(make(Op::kNew, 0, 3));
  host.ask(with(call_of(Op::kAddColumn, 3), {"b"}));
  host.ask(call_of(Op::kAddRow, 3));
  host.ask(with(call_of(Op::kSet, 3), {"b", "x"}, 0));
  host.ask(make(Op::kCopy, 3, 4));  // the by-value argument
  Call join = with(make(Op::kJoin, 1, 5), {"a=b"});
  join.other = 4;
  host.ask(join);
  // The copy is freed before table 5 is read, so the join's result must not depend on its
  // argument.
  host.ask(call_of(Op::kFree, 4));
  EXPECT_EQ(host.ask(call_of(Op::kColumnNames, 5)).list, (std::vector<std::string>{"a", "b"}));
  // Both tables have one row holding x, so a=b matches once.
  EXPECT_EQ(host.ask(call_of(Op::kRowCount, 5)).size, 1U);
  // What a call prints comes before its answer.
  host.ask(call_of(Op::kPrintTable, 5));
  EXPECT_EQ(host.session().last_output(), "a | b | \nx | x | \n");
  // A freed handle is no table: answered as another exception.
  host.ask(call_of(Op::kFree, 2));
  EXPECT_EQ(host.ask(call_of(Op::kRowCount, 2)).thrown, Thrown::kOther);
  EXPECT_TRUE(host.session().finish(std::chrono::milliseconds(5000))) << host.session().reason();
}

TEST(Host, AnAnswerTooLongForAFrameBreaksTheProtocolAndEndsTheHost) {
  RealHost host(GRADE_TEST_HOST_TABLE);
  host.ask(make(Op::kNew, 0, 1));
  // Four names of 1 MiB: each call fits in a frame, the list of them does
  // not, by a few bytes.
  constexpr size_t kNameBytes = size_t{1} << 20U;
  for (const char letter : {'a', 'b', 'c', 'd'}) {
    host.ask(with(call_of(Op::kAddColumn, 1), {std::string(kNameBytes, letter)}));
  }
  Answer answer;
  EXPECT_FALSE(host.session().call(call_of(Op::kColumnNames, 1), answer));
  EXPECT_EQ(host.session().broken(), Session::Broken::kProtocol);
  // The sequence number, the kind and exception, the count, then four names with a length each: 4
  // + 2 + 4 + 4 * (4 + 1048576) = 4194330. The host sends this length without the body, and the
  // judge quotes it.
  const std::string length = std::to_string(4 + 2 + 4 + 4 * (4 + kNameBytes));
  EXPECT_NE(host.session().reason().find("it sent a frame of " + length + " bytes"),
            std::string::npos)
      << host.session().reason();
  // It exits, not aborts.
  const int status = host.end();
  // WIFEXITED must come first: the exit code means something only for a process that ended by
  // itself and not by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST(Host, AMemberTheSubmissionLacksIsNotImplemented) {
  RealHost host(GRADE_TEST_HOST_MINIMAL);
  host.ask(make(Op::kNew, 0, 1));
  host.ask(with(call_of(Op::kAddColumn, 1), {"a"}));
  EXPECT_EQ(host.ask(call_of(Op::kColumnNames, 1)).list, std::vector<std::string>{"a"});
  for (const Op op : {Op::kExistColumn, Op::kGetColumnId, Op::kStringIsValid, Op::kValueIsValid,
                      Op::kSplit, Op::kAzonosNev, Op::kAddRow2, Op::kGetRow, Op::kAddVector,
                      Op::kPrintVector, Op::kPrintTable, Op::kCountChar}) {
    SCOPED_TRACE(std::string(dbgrade::wire::op_name(op)));
    Call c = with(call_of(op, 1), {"a"});
    // Gives the operations with a second table a live handle, so that "not implemented" cannot be
    // confused with an error about a missing table.
    c.other = 1;
    EXPECT_EQ(host.ask(c).thrown, Thrown::kNotImplemented);
  }
  EXPECT_TRUE(host.session().finish(std::chrono::milliseconds(5000))) << host.session().reason();
}

// One call of every member in the table, on a fresh table 1 + 3i; a table
// passed by value is a twin copied for the call, as the judge sends it.
std::vector<Call> every_member() {
  std::vector<Call> calls;
  uint32_t handle = 1;
  for (const dbgrade::wire::Operation& o : dbgrade::wire::kOperations) {
    if (o.form != dbgrade::wire::Form::kMember) continue;
    const uint32_t self = handle;
    // Three handles are set aside for each member: its table, the copy passed by value and the
    // table it creates. The third member gets 7, 8 and 9, so no call meets a table left by
    // another.
    handle += 3;
    calls.push_back(make(Op::kNew, 0, self));
    Call c = with(call_of(o.op, self), {"a", "b"});
    if (takes(o, dbgrade::wire::Arg::kOther)) {
      // The copy must come before the call that names it, as the calls are run in this order.
      calls.push_back(make(Op::kCopy, self, self + 1));
      c.other = self + 1;
    }
    if (o.creates) c.result = self + 2;
    calls.push_back(c);
  }
  return calls;
}

TEST(Host, RunsEveryMemberOfTheTableThatTheSubmissionHas) {
  struct Case {
    const char* label;
    const char* program;
    bool complete;  // every member; else only the required ones
  };
  const std::vector<Case> cases = {{"the project's library", GRADE_TEST_HOST_TABLE, true},
                                   {"a minimal submission", GRADE_TEST_HOST_MINIMAL, false}};
  for (const Case& c : cases) {
    RealHost host(c.program);
    for (const Call& call : every_member()) {
      const Answer a = host.ask(call);
      const dbgrade::wire::Operation& o = dbgrade::wire::operation(call.op);
      // The kNew and kCopy calls only prepare tables; ask() has already checked that they were
      // answered.
      if (o.form != dbgrade::wire::Form::kMember) continue;
      const bool implemented = c.complete || o.required;
      // Compares two truths, so it fails both when a member that should be there is missing and
      // when one that should be missing answers.
      EXPECT_EQ(a.thrown == Thrown::kNotImplemented, !implemented) << c.label << ": " << o.name;
      // Other exceptions are accepted: the tables are empty and the arguments the same for each
      // member, so a member may rightly refuse them. A thrown answer carries no value, and its
      // kind is left unchecked.
      if (a.thrown == Thrown::kNone) {
        EXPECT_EQ(a.kind, o.answer) << c.label << ": " << o.name;
      }
    }
    EXPECT_TRUE(host.session().finish(std::chrono::milliseconds(5000))) << host.session().reason();
  }
}

}  // namespace
