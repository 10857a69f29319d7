// libFuzzer harness over the judge's reading of what a library's host sends:
// arbitrary bytes, fed in pieces of arbitrary size, are cut into frames and
// each frame's payload decoded as the answer to a call.
//
// Input: byte 0 picks the call answered (its operation), byte 1 the size of
// the pieces the stream comes in; the rest is the stream.
// Oracles: nothing crashes or allocates beyond the frame bound; the reader
// holds no more than one frame; a frame it refuses stays refused; and a
// payload that decodes re-encodes to exactly the same bytes, so decoding
// accepts one spelling of each answer and loses nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/calls.h"
#include "protocol/codec.h"

namespace {

using dbgrade::wire::Answer;
using dbgrade::wire::FrameReader;
using dbgrade::wire::Op;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto op = static_cast<Op>(1 + data[0] % static_cast<uint8_t>(dbgrade::wire::kLastOp));
  const size_t piece = 1 + data[1];
  const auto* stream = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;

  FrameReader reader;
  bool broken = false;
  for (size_t at = 0; at < length && !broken;) {
    // As the judge reads: no more than the frame being read still needs.
    const auto n = std::min<size_t>({piece, length - at, std::max<size_t>(reader.wanted(), 1)});
    reader.feed(stream + at, n);
    at += n;
    check(reader.pending() <= dbgrade::wire::kLengthBytes + dbgrade::wire::kMaxFrameBytes);
    for (;;) {
      uint32_t sequence = 0;
      std::string payload;
      std::string error;
      const FrameReader::Status status = reader.next(sequence, payload, error);
      if (status == FrameReader::Status::kNeedMore) break;
      if (status == FrameReader::Status::kBroken) {
        check(!error.empty());
        // Refused once, refused again: the stream stays unusable.
        std::string again;
        check(reader.next(sequence, payload, again) == FrameReader::Status::kBroken);
        broken = true;
        break;
      }
      Answer answer;
      if (dbgrade::wire::decode_answer(payload, op, answer, error)) {
        check(dbgrade::wire::encode_answer(answer) == payload);
        check(answer.thrown == dbgrade::wire::Thrown::kNone
                  ? answer.kind == dbgrade::wire::answer_kind(op)
                  : answer.kind == Answer::Kind::kNothing);
      } else {
        check(!error.empty());
      }
    }
  }
  return 0;
}
