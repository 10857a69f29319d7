// How calls and answers travel between a judge and a library's host: as
// frames on a pipe, each bounded and checked before anything in it is used.
//
// A frame is a 4-byte length N (little-endian, N >= 4 and N <= kMaxFrameBytes),
// then N bytes: a 4-byte sequence number and the payload. The judge numbers
// its calls 1, 2, 3, ... in the order it sends them; the host answers them in
// that order, each answer carrying its call's number.
//
// Payloads are made of: u8, u32 and u64 (little-endian), a string (u32 length,
// then its bytes) and a list (u32 count, then that many strings).
//   call:   op u8, table u32, other u32, result u32, text list, list, list2,
//           number u64, character u8
//   answer: kind u8, thrown u8, then by kind: kBool a u8 (0 or 1), kInt an
//           i64 as u64, kSize a u64, kText a string, kList a list; kNothing none
// Decoding checks every field (an op, a thrown and a kind in range, an answer
// of the kind its call returns, a bool of 0 or 1, no byte left over) and
// never trusts a length or a count to allocate: each is checked against the
// bytes that remain first.
#ifndef DBTABLE_GRADE_PROTOCOL_CODEC_H_
#define DBTABLE_GRADE_PROTOCOL_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/calls.h"

namespace dbgrade::wire {

// The largest frame, its sequence number included: far above what any
// scenario sends, and small enough that a hostile length costs nothing.
inline constexpr uint32_t kMaxFrameBytes = uint32_t{4} << 20U;
// The descriptors by which the two programs find their pipes: the host
// reads calls and writes answers on these (its standard input is /dev/null);
// the judge writes calls, reads answers and reads the host's standard output
// on its own three.
inline constexpr int kHostCallsFd = 5;
inline constexpr int kHostAnswersFd = 6;
inline constexpr int kJudgeCallsFd = 5;
inline constexpr int kJudgeAnswersFd = 6;
inline constexpr int kJudgeHostOutputFd = 7;
// A host built with the sanitizers writes their reports on this one (see
// run/sanitizer.h), and nothing else.
inline constexpr int kHostSanitizerReportFd = 9;
// What the judge reports on its result channel when the host ended (or
// closed its answers) before the scenario's result: the verdict is then
// taken from how the host's process ended.
inline constexpr const char* kHostEndedReport = "HOST\n";

// The bytes of a frame's length and of its sequence number.
inline constexpr size_t kLengthBytes = 4;
inline constexpr size_t kSequenceBytes = 4;

// A whole frame: the length, `sequence`, then `payload`. Throws
// std::length_error if it would be longer than kMaxFrameBytes.
std::string frame(uint32_t sequence, std::string_view payload);

// Frames read from a byte stream, one at a time, as bytes come.
//
// Invariant: `buffer_` holds bytes received and not yet taken as a frame; it
// never holds more than one frame's header and kMaxFrameBytes, because a
// length over the limit is refused as soon as its four bytes are there.
class FrameReader {
 public:
  enum class Status { kFrame, kNeedMore, kBroken };

  // Appends bytes read from the stream.
  void feed(const char* data, size_t size) { buffer_.append(data, size); }

  // Takes the next whole frame: kFrame with `sequence` and `payload` set;
  // kNeedMore when its bytes are not all there yet; kBroken, with `error`
  // set, when its length is out of bounds (the stream is unusable then).
  Status next(uint32_t& sequence, std::string& payload, std::string& error);

  // Bytes received and not taken: part of a frame, or more than was asked.
  [[nodiscard]] size_t pending() const { return buffer_.size(); }

  // How many more bytes the frame being read needs at least (a header's, or
  // its body's); 0 when a whole frame is there. Lets a reader read no more
  // than one frame.
  [[nodiscard]] size_t wanted() const;

 private:
  std::string buffer_;
};

std::string encode_call(const Call& call);
std::string encode_answer(const Answer& answer);

// The bytes encode_answer(answer) makes, counted without making them.
uint64_t answer_bytes(const Answer& answer);

// The frame of an answer as the host sends it. An answer too long for a
// frame (a library's text or list over kMaxFrameBytes) cannot be sent
// whole: its frame is then its length field alone, saying how long it
// would be, which the judge refuses as a frame out of bounds, a breach of
// the protocol, and `whole` is false: nothing more may follow it.
std::string answer_frame(uint32_t sequence, const Answer& answer, bool& whole);

// Each decodes a payload into `out`. Returns false, with `error` saying what
// is wrong, when it is not one well-formed value; `out` is then unspecified.
bool decode_call(std::string_view payload, Call& out, std::string& error);
// `op` is the call being answered: an answer that returned must be of the
// kind `op` returns (answer_kind), and one that threw must be kNothing.
bool decode_answer(std::string_view payload, Op op, Answer& out, std::string& error);

}  // namespace dbgrade::wire

#endif  // DBTABLE_GRADE_PROTOCOL_CODEC_H_
