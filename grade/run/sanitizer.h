// A library's host built with AddressSanitizer and UndefinedBehaviorSanitizer:
// the flags it is compiled with, what its box adds to a plain host's (its
// environment, the sanitizer's own memory, the channel its reports come
// through), and what a report says.
//
// The report channel is a sealed memory file of a fixed size, passed to the
// host as kSanitizerReportFd: the sanitizers write there instead of standard
// error (the host's loop points them at it), so that nothing the library
// prints can hide a report, and a report can hold no more than the file.
// What comes through it is the host's process's, so untrusted: it is read
// bounded, and only printable ASCII of it is kept.
#ifndef DBTABLE_GRADE_RUN_SANITIZER_H_
#define DBTABLE_GRADE_RUN_SANITIZER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "protocol/codec.h"

namespace dbgrade {

// The flags of every object of the sanitized host. A report ends the
// process (-fno-sanitize-recover), with line tables (-g1) and frame
// pointers for its stack. Local variables that are never set hold a
// pattern (the sanitizer's allocator fills new heap memory with one), so
// that a bool read before it is set is an invalid one.
inline constexpr const char* kSanitizerFlags =
    "-std=c++17 -O1 -g1 -fno-omit-frame-pointer -ftrivial-auto-var-init=pattern "
    "-fsanitize=address,undefined -fno-sanitize-recover=undefined";

// The descriptor of the report channel in the sanitized host's box.
inline constexpr int kSanitizerReportFd = wire::kHostSanitizerReportFd;
// The size of the report channel: all of a report that is read.
inline constexpr size_t kSanitizerReportBytes = size_t{64} << 10U;

// What the sanitizer's own memory (its shadow, redzones and quarantine)
// adds to a box's memory limit of `memory_bytes` (0: none, and none added):
// half of it and 128 MiB. The address space is not capped for a sanitized
// host (the sanitizer reserves terabytes it never uses); its box's total,
// raised by this, is.
uint64_t sanitizer_memory_allowance(uint64_t memory_bytes);

// The environment of a sanitized host whose box has `memory_bytes` of
// memory (before the allowance): leaks not looked for, crashes left to the
// kernel (a crash is a crash on both builds), an allocation too large
// failing as it does without the sanitizer, a bounded quarantine, and,
// for boxes without a control group (`grouped` false), the sanitizer's own
// limit on the process's resident memory.
std::vector<std::string> sanitizer_environment(uint64_t memory_bytes, bool grouped);

// A new report channel: a memory file of kSanitizerReportBytes that can
// neither grow nor shrink. Throws std::runtime_error when it cannot be made.
Fd make_report_channel();

// What was written to the channel, up to its first NUL byte.
std::string read_report_channel(int fd);

// What a sanitizer report says, made only of printable ASCII and with no
// address or process number, so that the same fault reads the same in
// every run.
struct SanitizerReport {
  std::string kind;      // "heap-buffer-overflow", "signed integer overflow"; "" for no report
  std::string function;  // the first frame of the submission's own, without its parameters
  std::string title;     // "heap-buffer-overflow in `db_table::get`"
  std::string text;      // a few lines: what happened, the submission's frames first
  [[nodiscard]] bool found() const { return !kind.empty(); }
};

// Reads a report as the sanitizers write it (untrusted, any bytes: at most
// kSanitizerReportBytes of it are looked at). A frame is the submission's
// own when its file is under one of `own_roots` (the directories its
// sources were compiled from, as the compiler saw them); its paths are shown
// below them.
SanitizerReport parse_sanitizer_report(std::string_view report,
                                       const std::vector<std::string>& own_roots);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_RUN_SANITIZER_H_
