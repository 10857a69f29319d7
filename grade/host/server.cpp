// The library's host: a small fixed server compiled with a submission's
// database.cpp, against the submission's own headers. It reads calls on
// descriptor kHostCallsFd, runs each on its tables and writes the answer on
// kHostAnswersFd (codec.h), until the calls end (Op::kEnd, or the end of
// the pipe); then it exits 0.
//
// Every table the judge holds has its twin here, under the judge's handle:
// construction, copy construction and destruction are calls like the
// members, and a by-value argument or a join's result is a table of its own
// here, as it would be in one process.
//
// The calls are run by the dispatch that the check's in-process library
// runs too (protocol/dispatch.h): the seven members the scenarios call
// (add_column, column_names, add_row, row_count, set, get, join) are called
// directly, so a submission lacking one does not build, as with the grader.
// Every other member is called only if the submission's class has it, as
// found at compile time; one that is missing answers Thrown::kNotImplemented.
//
// The library's standard output and error are the host's: before each
// answer both C and C++ streams are flushed, so that the judge reads what
// a call printed before its answer.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "database.h"
#include "exceptions.h"
#include "protocol/calls.h"
#include "protocol/codec.h"
#include "protocol/dispatch.h"

namespace {

// Pushes out what the library printed, whatever state it left the streams in.
void flush_streams() {
  for (std::ostream* stream : {&std::cout, &std::cerr, &std::clog}) {
    try {
      if (std::streambuf* buffer = stream->rdbuf()) buffer->pubsync();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a broken stream has nothing to push
    }
  }
  std::fflush(nullptr);
}

bool write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  dbgrade::wire::Tables<db_table> tables;
  dbgrade::wire::Standalone side;
  dbgrade::wire::FrameReader reader;
  constexpr size_t kReadBytes = size_t{64} << 10U;
  std::vector<char> buf(kReadBytes);
  for (;;) {
    uint32_t sequence = 0;
    std::string payload;
    std::string error;
    const auto status = reader.next(sequence, payload, error);
    if (status == dbgrade::wire::FrameReader::Status::kBroken) return 2;
    if (status == dbgrade::wire::FrameReader::Status::kNeedMore) {
      const ssize_t n = read(dbgrade::wire::kHostCallsFd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 2;
      if (n == 0) return reader.pending() == 0 ? 0 : 2;
      reader.feed(buf.data(), static_cast<size_t>(n));
      continue;
    }
    dbgrade::wire::Call call;
    if (!dbgrade::wire::decode_call(payload, call, error)) return 2;
    const dbgrade::wire::Answer result = dbgrade::wire::answer(tables, call, side);
    flush_streams();
    if (!write_all(dbgrade::wire::kHostAnswersFd,
                   dbgrade::wire::frame(sequence, dbgrade::wire::encode_answer(result)))) {
      return 2;
    }
    if (call.op == dbgrade::wire::Op::kEnd) return 0;
  }
}

// The protocol's sources are part of this one translation unit: the host is
// compiled with every submission, and one unit parses the standard headers
// once.
#include "protocol/calls.cpp"  // NOLINT(bugprone-suspicious-include)
#include "protocol/codec.cpp"  // NOLINT(bugprone-suspicious-include)
