#include "run/sanitizer.h"

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dbgrade {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20U;
// The allowance's fixed part: the quarantine below, and the sanitizer's
// own tables.
constexpr uint64_t kAllowanceBase = 128 * kMiB;
// Freed memory the sanitizer holds back to catch a use after free.
constexpr int kQuarantineMib = 64;

// What is looked at of a report: lines, and bytes of each.
constexpr size_t kMaxLines = 400;
constexpr size_t kMaxLineBytes = 4096;
// What is shown of it.
constexpr size_t kMaxKindBytes = 60;
constexpr size_t kMaxShownLineBytes = 512;
constexpr size_t kMaxFunctionBytes = 120;
constexpr size_t kMaxLocationBytes = 120;
constexpr size_t kOwnFramesShown = 6;
constexpr size_t kOtherFramesShown = 3;
constexpr size_t kMaxSections = 4;

// The bounds of printable ASCII.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;
// The fewest hexadecimal digits of an address.
constexpr size_t kAddressDigits = 6;

// Printable ASCII of `line`, every other byte a '?' and a tab a blank.
std::string printable(std::string_view line) {
  std::string out;
  out.reserve(std::min(line.size(), kMaxLineBytes));
  for (const char c : line.substr(0, kMaxLineBytes)) {
    if (c == '\t') {
      out += ' ';
    } else {
      const auto u = static_cast<unsigned char>(c);
      out += u >= kFirstPrintable && u < kDelete ? c : '?';
    }
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

std::string cut(std::string s, size_t most) {
  if (s.size() > most) s = s.substr(0, most - 3) + "...";
  return s;
}

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// `s` with every hexadecimal address ("0x" and 6 digits or more) as "0x?",
// so that the same fault reads the same in every run.
std::string without_addresses(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "0x") == 0) {
      size_t j = i + 2;
      while (j < s.size() && is_hex(s[j])) ++j;
      if (j - i - 2 >= kAddressDigits) {
        out += "0x?";
        i = j;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// One frame of a stack: "#N 0xADDR in FUNCTION LOCATION".
struct Frame {
  std::string function;
  std::string location;  // "FILE:LINE[:COLUMN]", or "(MODULE+0xOFFSET)"
  bool own = false;
};

// The frame a line holds, if it is one.
bool frame_of(const std::string& line, Frame& frame) {
  const std::string t = trimmed(line);
  if (t.size() < 2 || t[0] != '#' || std::isdigit(static_cast<unsigned char>(t[1])) == 0) {
    return false;
  }
  const size_t in = t.find(" in ");
  if (in == std::string::npos) return false;
  const std::string rest = t.substr(in + 4);
  const size_t last_blank = rest.rfind(' ');
  if (last_blank == std::string::npos) {
    frame.function = rest;
    frame.location.clear();
  } else {
    frame.function = rest.substr(0, last_blank);
    frame.location = rest.substr(last_blank + 1);
  }
  return true;
}

// A function's name without its parameters, its qualifiers after them or an
// ABI tag: "db_table::get[abi:cxx11](unsigned long) const" is "db_table::get".
std::string short_name(const std::string& function) {
  int depth = 0;
  std::string out;
  for (size_t i = 0; i < function.size(); ++i) {
    const char c = function[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    const std::string call = "operator()";
    if (depth == 0 && function.compare(i, call.size(), call) == 0) {
      out += call;
      i += call.size() - 1;
      continue;
    }
    if (depth == 0 && (c == '(' || c == '[')) break;
    out += c;
  }
  return cut(trimmed(out), kMaxFunctionBytes);
}

// Whether a frame's function is the host's own or the system's (the
// grader's protocol, the sanitizers' runtime, the C library's start).
bool fixed_function(const std::string& name) {
  constexpr std::array<const char*, 4> kFixed = {"dbgrade::", "__", "main", "_start"};
  return std::any_of(kFixed.begin(), kFixed.end(),
                     [&name](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

// Whether a frame's file is one of the host's fixed part's.
bool host_location(const std::string& location) {
  constexpr std::array<const char*, 3> kHost = {"/dispatch.cpp:", "/loop.cpp:", "/protocol/"};
  return std::any_of(kHost.begin(), kHost.end(), [&location](const char* part) {
    return location.find(part) != std::string::npos;
  });
}

// `location` below the submission's root that holds it, if one does.
bool own_location(const std::string& location, const std::vector<std::string>& roots,
                  std::string& shown) {
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    const std::string prefix = root.back() == '/' ? root : root + "/";
    if (location.rfind(prefix, 0) == 0) {
      shown = location.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// What kind of fault a sanitizer's first line names: ASan's word after
// "AddressSanitizer: " up to " on ", " (" or " at "; UBSan's words after
// "runtime error: " up to a ':' or a number.
std::string kind_of(const std::string& line) {
  const size_t asan = line.find("AddressSanitizer: ");
  if (asan != std::string::npos) {
    std::string rest = line.substr(asan + std::strlen("AddressSanitizer: "));
    for (const char* end : {" on ", " (", " at ", " for "}) {
      const size_t at = rest.find(end);
      if (at != std::string::npos) rest.resize(at);
    }
    return cut(trimmed(rest), kMaxKindBytes);
  }
  const size_t ubsan = line.find("runtime error: ");
  if (ubsan == std::string::npos) return "";
  const std::string rest = line.substr(ubsan + std::strlen("runtime error: "));
  // "load of value 190, which is not a valid value for type 'bool'": a
  // bool or an enum read before it was set, most likely.
  const std::string invalid = "is not a valid value for type '";
  const size_t type_at = rest.find(invalid);
  if (type_at != std::string::npos) {
    const std::string type = rest.substr(type_at + invalid.size());
    return cut("load of an invalid " + type.substr(0, type.find('\'')), kMaxKindBytes);
  }
  std::string kind;
  for (const char c : rest) {
    if (c == ':' || c == ',' || c == '\'' || std::isdigit(static_cast<unsigned char>(c)) != 0)
      break;
    kind += c;
  }
  // "load of value" / "index" / "shift exponent" and the like name their
  // number next: the words before it are the kind.
  kind = trimmed(kind);
  if (kind.size() >= 3 && kind.compare(kind.size() - 3, 3, " of") == 0)
    kind.resize(kind.size() - 3);
  return cut(kind.empty() ? "undefined behaviour" : kind, kMaxKindBytes);
}

}  // namespace

uint64_t sanitizer_memory_allowance(uint64_t memory_bytes) {
  if (memory_bytes == 0) return 0;
  return memory_bytes / 2 + kAllowanceBase;
}

std::vector<std::string> sanitizer_environment(uint64_t memory_bytes, bool grouped) {
  std::string asan =
      "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
      "handle_abort=0:allocator_may_return_null=1:detect_stack_use_after_return=0:"
      "quarantine_size_mb=" +
      std::to_string(kQuarantineMib) + ":malloc_context_size=16:color=never:symbolize=1";
  if (!grouped && memory_bytes > 0) {
    const uint64_t total = memory_bytes + sanitizer_memory_allowance(memory_bytes);
    asan += ":hard_rss_limit_mb=" + std::to_string(std::max<uint64_t>(1, total / kMiB));
  }
  return {asan, "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:color=never:symbolize=1"};
}

Fd make_report_channel() {
  Fd fd(memfd_create("sanitizer-report", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) {
    throw std::runtime_error(std::string("a sanitizer's report channel: ") + std::strerror(errno));
  }
  if (ftruncate(fd.get(), static_cast<off_t>(kSanitizerReportBytes)) != 0 ||
      fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    throw std::runtime_error(std::string("a sanitizer's report channel: ") + std::strerror(errno));
  }
  return fd;
}

std::string read_report_channel(int fd) {
  std::string bytes(kSanitizerReportBytes, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

namespace {

// The lines of a report, as printable text, at most kMaxLines of them.
std::vector<std::string> report_lines(std::string_view report) {
  report = report.substr(0, kSanitizerReportBytes);
  std::vector<std::string> lines;
  for (size_t at = 0; at < report.size() && lines.size() < kMaxLines;) {
    size_t end = report.find('\n', at);
    if (end == std::string_view::npos) end = report.size();
    lines.push_back(printable(report.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

// Reads one report, from the line that names the fault on.
class ReportReader {
 public:
  ReportReader(const std::vector<std::string>& lines, size_t first,
               const std::vector<std::string>& roots, SanitizerReport& report)
      : lines_(lines), first_(first), roots_(roots), r_(report) {}

  void read() {
    shown_.push_back(cut(without_addresses(head()), kMaxShownLineBytes));
    // The stacks: the fault's, then those ASan adds ("freed by thread T0
    // here:", "previously allocated by thread T0 here:"), each with the
    // submission's frames first.
    for (size_t i = first_ + 1; i < lines_.size(); ++i) {
      const std::string& line = lines_[i];
      if (line.rfind("SUMMARY: ", 0) == 0 || line.rfind("Shadow bytes", 0) == 0) break;
      Frame f;
      if (frame_of(line, f)) {
        add_frame(std::move(f));
        continue;
      }
      const std::string t = trimmed(line);
      const std::string here = "here:";
      if (t.size() > here.size() && t.compare(t.size() - here.size(), here.size(), here) == 0) {
        flush();
        section_ = cut(without_addresses(t.substr(0, t.size() - 1)), kMaxLocationBytes) + ":";
      }
    }
    flush();
    name_it();
    for (const std::string& s : shown_) r_.text += s + "\n";
  }

 private:
  // What happened: the first line without its process number, paths and
  // addresses; ASan's next line (the access) too, when it is not a frame.
  std::string head() {
    std::string head = trimmed(lines_[first_]);
    if (head.rfind("==", 0) == 0) {
      const size_t close = head.find("==", 2);
      if (close != std::string::npos) head = trimmed(head.substr(close + 2));
    }
    if (head.rfind("ERROR: ", 0) == 0) head = head.substr(std::strlen("ERROR: "));
    if (head.find("AddressSanitizer: ") != std::string::npos) {
      head = "AddressSanitizer: " + r_.kind;
      Frame ignored;
      if (first_ + 1 < lines_.size() && !frame_of(lines_[first_ + 1], ignored)) {
        std::string access = trimmed(lines_[first_ + 1]);
        const size_t at = access.find(" at 0x");
        if (at != std::string::npos) access.resize(at);
        if (!access.empty()) head += ": " + access;
      }
      return head;
    }
    // UBSan's "FILE:LINE:COLUMN: runtime error: ...", its file below its root.
    const size_t colon = head.find(": runtime error: ");
    if (colon != std::string::npos && own_location(head.substr(0, colon), roots_, own_line_)) {
      head = own_line_ + head.substr(colon);
      own_line_ = own_line_.substr(0, own_line_.rfind(':'));  // FILE:LINE
    }
    return head;
  }

  void add_frame(Frame f) {
    std::string where;
    f.own = own_location(f.location, roots_, where);
    if (f.own) f.location = where;
    if (f.location.rfind('(', 0) == 0) f.location.clear();  // a module's offset
    f.location = without_addresses(f.location);
    frames_.push_back(std::move(f));
  }

  // Shows the stack read so far: the submission's frames, then a few others.
  void flush() {
    if (frames_.empty() || sections_ >= kMaxSections) {
      frames_.clear();
      return;
    }
    ++sections_;
    if (!section_.empty()) shown_.push_back(section_);
    size_t own = 0;
    for (const Frame& f : frames_) {
      if (!f.own || own == kOwnFramesShown) continue;
      ++own;
      shown_.push_back("  " + short_name(f.function) + " " + cut(f.location, kMaxLocationBytes));
      if (r_.function.empty() && sections_ == 1) r_.function = short_name(f.function);
    }
    const bool others = own == 0 || sections_ == 1;
    size_t other = 0;
    for (const Frame& f : frames_) {
      if (!others || f.own || other == kOtherFramesShown) continue;
      const std::string name = short_name(f.function);
      if (fixed_function(name) || host_location(f.location)) continue;
      ++other;
      shown_.push_back(kThen + name);
    }
    frames_.clear();
  }

  void name_it() {
    if (!r_.function.empty()) {
      r_.title = r_.kind + " in `" + r_.function + "`";
      return;
    }
    if (!own_line_.empty()) {
      // Its function inlined into the host's: the line says where.
      r_.title = r_.kind + " at " + cut(own_line_, kMaxLocationBytes);
      return;
    }
    // No frame of the submission's: the first that is not the host's or
    // the system's.
    r_.title = r_.kind;
    const auto other = std::find_if(shown_.begin(), shown_.end(),
                                    [](const std::string& s) { return s.rfind(kThen, 0) == 0; });
    if (other != shown_.end()) {
      r_.function = other->substr(std::strlen(kThen));
      r_.title += " in `" + r_.function + "`";
    }
  }

  static constexpr const char* kThen = "  then ";

  const std::vector<std::string>& lines_;
  size_t first_;
  const std::vector<std::string>& roots_;
  SanitizerReport& r_;
  std::vector<std::string> shown_;
  std::string own_line_;  // UBSan's FILE:LINE, when it is in the submission's files
  std::string section_;
  std::vector<Frame> frames_;
  size_t sections_ = 0;
};

}  // namespace

SanitizerReport parse_sanitizer_report(std::string_view report,
                                       const std::vector<std::string>& own_roots) {
  const std::vector<std::string> lines = report_lines(report);
  SanitizerReport r;
  size_t first = 0;
  for (; first < lines.size(); ++first) {
    r.kind = kind_of(lines[first]);
    if (!r.kind.empty()) break;
  }
  if (r.kind.empty()) return r;
  ReportReader(lines, first, own_roots, r).read();
  return r;
}

}  // namespace dbgrade
