#include "explore/earlier.h"

#include <map>

#include "protocol/codec.h"

namespace dbgrade::explore {

namespace {

constexpr std::string_view kHex = "0123456789abcdef";
constexpr unsigned kNibble = 4;
constexpr unsigned kLowNibble = 0xFU;

bool blank(char ch) {
  return ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r';
}

// Skips blanks at `at`; true if `ch` then stands there (and is passed).
bool take(std::string_view text, size_t& at, char ch) {
  while (at < text.size() && blank(text[at])) ++at;
  if (at >= text.size() || text[at] != ch) return false;
  ++at;
  return true;
}

// The bytes of the hexadecimal string at `at` (after its opening quote),
// up to its closing quote; false on any other byte or an odd count.
bool unhex(std::string_view text, size_t& at, std::string& bytes) {
  bytes.clear();
  while (at < text.size() && text[at] != '"') {
    if (at + 1 >= text.size()) return false;
    const size_t high = kHex.find(text[at]);
    const size_t low = kHex.find(text[at + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return false;
    bytes += static_cast<char>((high << kNibble) | low);
    at += 2;
  }
  if (at >= text.size()) return false;
  ++at;
  return true;
}

// Gives `call`'s tables the handles 1, 2, ... in the order they are made,
// through `handles`: false if it makes a table under a handle made before
// or names one never made, or is no call of a sequence (kEnd).
bool renumbered(wire::Call& call, std::map<wire::Handle, wire::Handle>& handles) {
  if (call.op == wire::Op::kEnd) return false;
  // A new table is made from nothing: whatever its other fields hold, it
  // names no table.
  if (call.op == wire::Op::kNew) call.table = call.other = 0;
  for (wire::Handle* h : {&call.table, &call.other}) {
    if (*h == 0) continue;
    const auto at = handles.find(*h);
    if (at == handles.end()) return false;
    *h = at->second;
  }
  const bool makes =
      call.op == wire::Op::kNew || call.op == wire::Op::kCopy || call.op == wire::Op::kJoin;
  if (makes != (call.result != 0)) return false;
  if (!makes) return true;
  if (!handles.emplace(call.result, static_cast<wire::Handle>(handles.size() + 1)).second) {
    return false;
  }
  call.result = handles[call.result];
  return true;
}

bool fail(std::vector<wire::Call>& out, std::string& error, const std::string& why) {
  out.clear();
  error = why;
  return false;
}

// The call at `at`, into `out` through `handles` (see renumbered); false,
// with `out` emptied and `error` set, when there is none.
bool next_call(std::string_view text, size_t& at, std::map<wire::Handle, wire::Handle>& handles,
               std::vector<wire::Call>& out, std::string& error) {
  std::string bytes;
  if (!take(text, at, '"') || !unhex(text, at, bytes)) {
    return fail(out, error, "an element is not a hexadecimal string");
  }
  wire::Call call;
  std::string why;
  if (!wire::decode_call(bytes, call, why)) {
    return fail(out, error, "call " + std::to_string(out.size() + 1) + ": " + why);
  }
  if (!renumbered(call, handles)) {
    return fail(out, error, "call " + std::to_string(out.size() + 1) + " names no table made");
  }
  out.push_back(std::move(call));
  return true;
}

}  // namespace

std::string calls_json(const std::vector<wire::Call>& calls) {
  // Written as it is read back: tables numbered 1, 2, ... as they are made,
  // so that the same calls are the same file, whatever handles they had.
  std::map<wire::Handle, wire::Handle> handles;
  std::string out = "[";
  for (size_t i = 0; i < calls.size(); ++i) {
    out += i > 0 ? ",\n \"" : "\"";
    wire::Call call = calls[i];
    if (!renumbered(call, handles)) call = calls[i];
    for (const char ch : wire::encode_call(call)) {
      const auto b = static_cast<unsigned char>(ch);
      out += kHex[b >> kNibble];
      out += kHex[b & kLowNibble];
    }
    out += '"';
  }
  return out + "]\n";
}

bool parse_calls_json(std::string_view text, std::vector<wire::Call>& out, std::string& error) {
  out.clear();
  if (text.size() > kMaxEarlierBytes) return fail(out, error, "larger than it may be");
  size_t at = 0;
  std::map<wire::Handle, wire::Handle> handles;
  if (!take(text, at, '[')) return fail(out, error, "not a list");
  if (!take(text, at, ']')) {
    for (;;) {
      if (out.size() >= kMaxEarlierCalls) return fail(out, error, "more calls than it may hold");
      if (!next_call(text, at, handles, out, error)) return false;
      if (take(text, at, ']')) break;
      if (!take(text, at, ',')) return fail(out, error, "not a list");
    }
  }
  while (at < text.size() && blank(text[at])) ++at;
  if (at != text.size()) return fail(out, error, "more after the list");
  if (out.empty()) return fail(out, error, "no call");
  return true;
}

}  // namespace dbgrade::explore
