// The library's host: a small fixed server that reads calls on descriptor
// kHostCallsFd, has the library's dispatch (dispatch.cpp, compiled with each
// submission) run each on its tables, and writes the answer on
// kHostAnswersFd (codec.h), until the calls end (Op::kEnd, or the end of the
// pipe); then it exits 0. An answer too long for a frame is sent as its
// length alone, a breach the judge reports, and the host exits 2. Nothing
// here depends on the submission: it is compiled once and linked with each
// submission's dispatch.
//
// The library's standard output and error are the host's: before each
// answer both C and C++ streams are flushed, so that the judge reads what
// a call printed before its answer.
//
// Compiled with DBTABLE_GRADE_SANITIZED_HOST (the host built with the
// sanitizers), it first points the sanitizers' reports at their own
// descriptor, kHostSanitizerReportFd, away from what the library prints.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/library_tables.h"
#include "protocol/calls.h"
#include "protocol/codec.h"

#ifdef DBTABLE_GRADE_SANITIZED_HOST
#include <dlfcn.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using dbgrade::wire::Answer;
using dbgrade::wire::Call;
using dbgrade::wire::Op;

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

// Sends the answer to call `sequence`, after what the call printed. An
// answer too long for a frame goes as its length alone, which the judge
// reports as a breach of the protocol: false then, as the stream ends
// there, and when the answer cannot be written.
bool send_answer(uint32_t sequence, const Answer& result) {
  flush_streams();
  bool whole = true;
  return write_all(dbgrade::wire::kHostAnswersFd,
                   dbgrade::wire::answer_frame(sequence, result, whole)) &&
         whole;
}

#ifdef DBTABLE_GRADE_SANITIZED_HOST
// A descriptor as the sanitizers' interface takes it.
void* as_report_fd(int fd) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the interface's type
  return reinterpret_cast<void*>(static_cast<uintptr_t>(fd));
}

// The sanitizers' reports go to their descriptor. GCC's UBSan runtime is a
// library of its own, with a report file of its own: it is pointed at a
// copy of the descriptor (given the same one as AddressSanitizer's, one of
// the two closes it), which writes to the same channel. Clang's is one
// runtime with AddressSanitizer's.
void report_to_channel() {
  const int fd = dbgrade::wire::kHostSanitizerReportFd;
  __sanitizer_set_report_fd(as_report_fd(fd));
  if (void* ubsan = dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
    using SetReportFd = void (*)(void*);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's way
    if (auto set = reinterpret_cast<SetReportFd>(dlsym(ubsan, "__sanitizer_set_report_fd"))) {
      const int copy = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
      if (copy >= 0) set(as_report_fd(copy));
    }
  }
}
#endif

}  // namespace

int main() {
#ifdef DBTABLE_GRADE_SANITIZED_HOST
  report_to_channel();
#endif
  const std::unique_ptr<dbgrade::host::LibraryTables> tables = dbgrade::host::library_tables();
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
    Call call;
    if (!dbgrade::wire::decode_call(payload, call, error)) return 2;
    if (!send_answer(sequence, tables->answer(call))) return 2;
    if (call.op == Op::kEnd) return 0;
  }
}
