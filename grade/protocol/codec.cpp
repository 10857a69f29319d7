/*
 * Turns calls and answers into bytes and parses them back. The put_ helpers append fields to a
 * string and Reader takes them off in the same order, so encode_call and decode_call must change
 * together, as must encode_answer, answer_bytes and decode_answer. frame wraps a payload for the
 * pipe; FrameReader undoes this on a buffer that feed fills, giving out one payload for each
 * kFrame. Oversized values make the encoders throw std::length_error, while malformed input comes
 * back as false or a status, with a reason.
 */
#include "protocol/codec.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace dbgrade::wire {

namespace {

constexpr unsigned kByteBits = 8;
constexpr unsigned kU64Bytes = 8;
constexpr uint32_t kByteMask = 0xFFU;

void put_u8(std::string& out, uint8_t v) {
  out.push_back(static_cast<char>(v));
}

// The shifts fix the byte order whatever the machine's own is: 258 (0x102) goes out as 02 01 00
// 00.
void put_u32(std::string& out, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((v >> (kByteBits * i)) & kByteMask));
  }
}

void put_u64(std::string& out, uint64_t v) {
  for (unsigned i = 0; i < kU64Bytes; ++i) {
    out.push_back(static_cast<char>((v >> (kByteBits * i)) & kByteMask));
  }
}

void put_string(std::string& out, const std::string& s) {
  // Keeps the cast to 32 bits from losing anything. Strings that pass one by one can still add up
  // to too much, which frame refuses.
  if (s.size() > kMaxFrameBytes) throw std::length_error("a string longer than a frame");
  put_u32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

void put_list(std::string& out, const std::vector<std::string>& list) {
  if (list.size() > kMaxFrameBytes) throw std::length_error("a list longer than a frame");
  put_u32(out, static_cast<uint32_t>(list.size()));
  for (const std::string& s : list) put_string(out, s);
}

// Precondition: four bytes exist from `at`; the callers check this first.
uint32_t get_u32_at(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) {
    // Going through unsigned char matters: a negative char would be sign-extended and set all the
    // higher bits of `v`.
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (kByteBits * i);
  }
  return v;
}

// Reads values off a payload; every read first checks that the bytes are
// there, and the first failure sticks with its reason.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool u8(uint8_t& v, const char* what) {
    if (!need(1, what)) return false;
    v = static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  bool u32(uint32_t& v, const char* what) {
    if (!need(4, what)) return false;
    v = get_u32_at(bytes_, at_);
    at_ += 4;
    return true;
  }
  bool u64(uint64_t& v, const char* what) {
    if (!need(kU64Bytes, what)) return false;
    v = 0;
    for (unsigned i = 0; i < kU64Bytes; ++i) {
      v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (kByteBits * i);
    }
    at_ += kU64Bytes;
    return true;
  }
  // Two checks, as the length itself may be cut short, and so may the bytes it announces. After a
  // failure `at_` may already stand past the length, so callers stop at the first false.
  bool string(std::string& s, const char* what) {
    uint32_t size = 0;
    if (!u32(size, what) || !need(size, what)) return false;
    s.assign(bytes_.substr(at_, size));
    at_ += size;
    return true;
  }
  // With 10 bytes left after the count, at most 10 / 4 = 2 strings can follow, so a count of 3
  // fails at once. A failure further on leaves the strings read so far in `list`.
  bool list(std::vector<std::string>& list, const char* what) {
    uint32_t count = 0;
    if (!u32(count, what)) return false;
    // Each string takes its length's four bytes at least: a count that
    // the bytes left cannot hold is refused before anything is made.
    if (count > (bytes_.size() - at_) / 4) return fail(what, "a count beyond the bytes left");
    list.clear();
    for (uint32_t i = 0; i < count; ++i) {
      std::string s;
      if (!string(s, what)) return false;
      list.push_back(std::move(s));
    }
    return true;
  }
  bool end() {
    if (at_ != bytes_.size()) {
      return fail("the payload",
                  (std::to_string(bytes_.size() - at_) + " bytes after its end").c_str());
    }
    return true;
  }
  // Returns false in every case, so that a check can end with it inside a condition.
  bool fail(const char* what, const char* why) {
    if (error_.empty()) error_ = std::string(what) + ": " + why;
    return false;
  }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool need(size_t n, const char* what) {
    // `at_` never passes the size, so the subtraction cannot wrap; a sum of `at_` and a huge `n`
    // might.
    if (n > bytes_.size() - at_) return fail(what, "cut short");
    return true;
  }

  std::string_view bytes_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

std::string frame(uint32_t sequence, std::string_view payload) {
  if (payload.size() > kMaxFrameBytes - kSequenceBytes) {
    throw std::length_error("a frame longer than " + std::to_string(kMaxFrameBytes) + " bytes");
  }
  std::string out;
  out.reserve(kLengthBytes + kSequenceBytes + payload.size());
  // The length counts the sequence number but not itself: a payload of 10 bytes gives a length of
  // 14 and a frame of 18 bytes.
  put_u32(out, static_cast<uint32_t>(kSequenceBytes + payload.size()));
  put_u32(out, sequence);
  out.append(payload);
  return out;
}

// Takes nothing from the buffer unless it returns kFrame, so after kNeedMore the caller feeds more
// bytes and calls again, while kBroken repeats on every further call.
FrameReader::Status FrameReader::next(uint32_t& sequence, std::string& payload,
                                      std::string& error) {
  if (buffer_.size() < kLengthBytes) return Status::kNeedMore;
  const uint32_t length = get_u32_at(buffer_, 0);
  if (length < kSequenceBytes || length > kMaxFrameBytes) {
    error = "a frame of " + std::to_string(length) + " bytes (from " +
            std::to_string(kSequenceBytes) + " to " + std::to_string(kMaxFrameBytes) + ")";
    return Status::kBroken;
  }
  if (buffer_.size() - kLengthBytes < length) return Status::kNeedMore;
  sequence = get_u32_at(buffer_, kLengthBytes);
  payload.assign(buffer_, kLengthBytes + kSequenceBytes, length - kSequenceBytes);
  // Bytes behind this frame move to the front, where the next call expects a length.
  buffer_.erase(0, kLengthBytes + length);
  return Status::kFrame;
}

// With 6 bytes buffered and a length of 14, two bytes of the body are there and 12 are wanted. A
// length out of bounds is counted as it stands; only next refuses it.
size_t FrameReader::wanted() const {
  if (buffer_.size() < kLengthBytes) return kLengthBytes - buffer_.size();
  const uint32_t length = get_u32_at(buffer_, 0);
  const size_t have = buffer_.size() - kLengthBytes;
  return have >= length ? 0 : length - have;
}

// Every field is written whatever the op, so one layout serves all calls. With empty lists that
// makes 1 + 12 + 12 + 8 + 1 = 34 bytes.
std::string encode_call(const Call& call) {
  std::string out;
  put_u8(out, static_cast<uint8_t>(call.op));
  put_u32(out, call.table);
  put_u32(out, call.other);
  put_u32(out, call.result);
  put_list(out, call.text);
  put_list(out, call.list);
  put_list(out, call.list2);
  put_u64(out, call.number);
  put_u8(out, static_cast<uint8_t>(call.character));
  return out;
}

// Only the field that `kind` selects is written; values left in the others are dropped.
std::string encode_answer(const Answer& answer) {
  std::string out;
  put_u8(out, static_cast<uint8_t>(answer.kind));
  put_u8(out, static_cast<uint8_t>(answer.thrown));
  switch (answer.kind) {
    case Answer::Kind::kNothing:
      break;
    case Answer::Kind::kBool:
      put_u8(out, answer.flag ? 1 : 0);
      break;
    case Answer::Kind::kInt:
      // A negative value wraps to its two's complement, -1 to eight FF bytes, and decode_answer
      // casts it back.
      put_u64(out, static_cast<uint64_t>(answer.integer));
      break;
    case Answer::Kind::kSize:
      put_u64(out, answer.size);
      break;
    case Answer::Kind::kText:
      put_string(out, answer.text);
      break;
    case Answer::Kind::kList:
      put_list(out, answer.list);
      break;
  }
  return out;
}

// answer_frame relies on this count to decide whether to encode at all. A list of "ab" and "c"
// takes 2 + 4 + (4 + 2) + (4 + 1) = 17 bytes.
uint64_t answer_bytes(const Answer& answer) {
  // The kind and the exception, then the value.
  constexpr uint64_t kHead = 2;
  switch (answer.kind) {
    case Answer::Kind::kNothing:
      return kHead;
    case Answer::Kind::kBool:
      return kHead + 1;
    case Answer::Kind::kInt:
    case Answer::Kind::kSize:
      return kHead + kU64Bytes;
    case Answer::Kind::kText:
      return kHead + 4 + answer.text.size();
    case Answer::Kind::kList: {
      uint64_t bytes = kHead + 4;
      for (const std::string& s : answer.list) bytes += 4 + s.size();
      return bytes;
    }
  }
  return kHead;
}

std::string answer_frame(uint32_t sequence, const Answer& answer, bool& whole) {
  // Measured before encoding, so an oversized answer is neither built nor able to make put_string,
  // put_list or frame throw.
  const uint64_t length = kSequenceBytes + answer_bytes(answer);
  whole = length <= kMaxFrameBytes;
  if (whole) return frame(sequence, encode_answer(answer));
  std::string out;
  // Capped because the field has 32 bits: a plain cast could wrap a huge length to one within
  // bounds, and the reader would then wait for a body that never comes.
  put_u32(out, static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)));
  return out;
}

bool decode_call(std::string_view payload, Call& out, std::string& error) {
  Reader in(payload);
  uint8_t op = 0;
  uint8_t character = 0;
  // The chain follows encode_call's field order and stops at the first failure, so `error` names
  // the earliest bad field.
  const bool ok = in.u8(op, "the operation") &&
                  (op >= static_cast<uint8_t>(Op::kNew) && op <= static_cast<uint8_t>(kLastOp)
                       ? true
                       : in.fail("the operation", "out of range")) &&
                  in.u32(out.table, "the table") && in.u32(out.other, "the other table") &&
                  in.u32(out.result, "the result table") && in.list(out.text, "the text") &&
                  in.list(out.list, "the list") && in.list(out.list2, "the second list") &&
                  in.u64(out.number, "the number") && in.u8(character, "the character") && in.end();
  if (!ok) {
    error = in.error();
    return false;
  }
  out.op = static_cast<Op>(op);
  out.character = static_cast<char>(character);
  return true;
}

bool decode_answer(std::string_view payload, Op op, Answer& out, std::string& error) {
  Reader in(payload);
  uint8_t kind = 0;
  uint8_t thrown = 0;
  if (!in.u8(kind, "the answer's kind") || !in.u8(thrown, "the exception")) {
    error = in.error();
    return false;
  }
  // kList has to stay the last Kind for this bound to hold.
  if (kind > static_cast<uint8_t>(Answer::Kind::kList)) {
    error = "the answer's kind: " + std::to_string(kind) + " is out of range";
    return false;
  }
  if (thrown > static_cast<uint8_t>(kLastThrown)) {
    error = "the exception: " + std::to_string(thrown) + " is out of range";
    return false;
  }
  // Clears what a reused `out` held, so fields that this kind does not set are at their defaults.
  out = Answer{};
  out.kind = static_cast<Answer::Kind>(kind);
  out.thrown = static_cast<Thrown>(thrown);
  // An exception leaves no value: a kList answer to kSplit is accepted with kNone, but refused
  // with kInvalidIndex.
  const Answer::Kind expected =
      out.thrown == Thrown::kNone ? answer_kind(op) : Answer::Kind::kNothing;
  if (out.kind != expected) {
    error = "an answer of kind " + std::to_string(kind) + " to " + std::string(op_name(op)) +
            ", which " + (out.thrown == Thrown::kNone ? "returns kind " : "threw: kind ") +
            std::to_string(static_cast<int>(expected));
    return false;
  }
  bool ok = true;
  switch (out.kind) {
    case Answer::Kind::kNothing:
      break;
    case Answer::Kind::kBool: {
      uint8_t flag = 0;
      ok = in.u8(flag, "the bool") && (flag <= 1 || in.fail("the bool", "neither 0 nor 1"));
      out.flag = flag == 1;
      break;
    }
    case Answer::Kind::kInt: {
      uint64_t v = 0;
      ok = in.u64(v, "the int");
      out.integer = static_cast<int64_t>(v);
      break;
    }
    case Answer::Kind::kSize:
      ok = in.u64(out.size, "the size");
      break;
    case Answer::Kind::kText:
      ok = in.string(out.text, "the text");
      break;
    case Answer::Kind::kList:
      ok = in.list(out.list, "the list");
      break;
  }
  // For kNothing no value was read, so end() alone makes sure that the payload is just its two
  // head bytes.
  if (!ok || !in.end()) {
    error = in.error();
    return false;
  }
  return true;
}

}  // namespace dbgrade::wire
