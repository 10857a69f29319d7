// A sanitizer's report, as it comes from the sanitized host's process (any
// bytes, any length), read into a title and a few lines that name the
// submission's own frames first and read the same in every run; and the
// channel it comes through, which holds no more than its size.
#include "run/sanitizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using dbgrade::parse_sanitizer_report;

const std::vector<std::string> kRoots = {"/grade/submission"};

// The shape of GCC's AddressSanitizer report of a use after free, its
// frames as its symbolizer writes them.
const char* const kUseAfterFree =
    "=================================================================\n"
    "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x603000000048 at pc "
    "0x558a4f3c17fe bp 0x7ffcbf5f9cc0 sp 0x7ffcbf5f9cb8\n"
    "READ of size 8 at 0x603000000048 thread T0\n"
    "    #0 0x558a4f3c17fd in std::__cxx11::basic_string<char, std::char_traits<char>, "
    "std::allocator<char> >::size() const /usr/include/c++/12/bits/basic_string.h:1064\n"
    "    #1 0x558a4f3c17fd in db_table::get[abi:cxx11](std::__cxx11::basic_string<char, "
    "std::char_traits<char>, std::allocator<char> >, unsigned long) "
    "/grade/submission/database.cpp:42\n"
    "    #2 0x558a4f3c17fd in dbgrade::wire::Answer dbgrade::wire::perform<db_table>(...) "
    "/grade/host/host/dispatch.cpp:30\n"
    "    #3 0x7ff655e45249 in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58\n"
    "\n"
    "0x603000000048 is located 8 bytes inside of 32-byte region [0x603000000040,0x603000000060)\n"
    "freed by thread T0 here:\n"
    "    #0 0x7ff656cba3c8 in operator delete(void*, unsigned long) "
    "../../../../src/libsanitizer/asan/asan_new_delete.cpp:164\n"
    "    #1 0x558a4f3c1700 in db_table::add_row() /grade/submission/database.cpp:88\n"
    "\n"
    "SUMMARY: AddressSanitizer: heap-use-after-free /usr/include/c++/12/bits/basic_string.h:1064\n"
    "Shadow bytes around the buggy address:\n"
    "  0x0c067fff7fb0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";

// UBSan's report of an overflow in a function of the submission's.
const char* const kOverflow =
    "/grade/submission/database.cpp:12:27: runtime error: signed integer overflow: 2147483647 + "
    "1 cannot be represented in type 'int'\n"
    "    #0 0x55d0 in name_hash(std::__cxx11::basic_string<char, std::char_traits<char>, "
    "std::allocator<char> > const&) /grade/submission/database.cpp:12\n"
    "    #1 0x55d1 in db_table::exist_column(std::__cxx11::basic_string<char, "
    "std::char_traits<char>, std::allocator<char> >) /grade/submission/database.cpp:20\n";

// UBSan's report of a bool read before it was set, in a constructor inlined
// into the host's code, so that no frame is the submission's.
const char* const kInvalidBool =
    "/grade/submission/database.h:40:7: runtime error: load of value 190, which is not a valid "
    "value for type 'bool'\n"
    "    #0 0x55d0 in dbgrade::wire::Answer dbgrade::wire::dispatch_detail::run_op<(dbgrade::"
    "wire::Op)2, db_table>(...) /grade/host/host/dispatch.cpp:12\n";

struct ReportCase {
  const char* label;
  std::string report;
  const char* kind;
  const char* title;
  std::vector<const char*> lines_shown;  // in this order, each somewhere in the text
};

TEST(SanitizerReport, NamesTheFaultAndTheSubmissionsFramesFirst) {
  const std::vector<ReportCase> cases = {
      {"a use after free",
       kUseAfterFree,
       "heap-use-after-free",
       "heap-use-after-free in `db_table::get`",
       {"AddressSanitizer: heap-use-after-free: READ of size 8\n",
        "  db_table::get database.cpp:42\n", "  then std::__cxx11::basic_string<",
        "freed by thread T0 here:\n", "  db_table::add_row database.cpp:88\n"}},
      {"a signed overflow",
       kOverflow,
       "signed integer overflow",
       "signed integer overflow in `name_hash`",
       {"database.cpp:12:27: runtime error: signed integer overflow: 2147483647 + 1",
        "  name_hash database.cpp:12\n", "  db_table::exist_column database.cpp:20\n"}},
      {"an invalid bool in inlined code",
       kInvalidBool,
       "load of an invalid bool",
       "load of an invalid bool at database.h:40",
       {"database.h:40:7: runtime error: load of value 190"}},
      {"text before the report",
       std::string("the library's own words\n") + kOverflow,
       "signed integer overflow",
       "signed integer overflow in `name_hash`",
       {}},
  };
  for (const ReportCase& c : cases) {
    const dbgrade::SanitizerReport r = parse_sanitizer_report(c.report, kRoots);
    EXPECT_TRUE(r.found()) << c.label;
    EXPECT_EQ(r.kind, c.kind) << c.label;
    EXPECT_EQ(r.title, c.title) << c.label;
    size_t at = 0;
    for (const char* line : c.lines_shown) {
      const size_t found = r.text.find(line, at);
      EXPECT_NE(found, std::string::npos)
          << c.label << ": no \"" << line << "\" after " << at << " in\n"
          << r.text;
      if (found != std::string::npos) at = found;
    }
    // The same fault reads the same in every run: no address, no process.
    EXPECT_EQ(r.text.find("0x5"), std::string::npos) << c.label << "\n" << r.text;
    EXPECT_EQ(r.text.find("4242"), std::string::npos) << c.label;
    EXPECT_EQ(r.text.find("/grade/"), std::string::npos) << c.label;
  }
}

TEST(SanitizerReport, HostileTextIsNoReportOrABoundedPrintableOne) {
  // Anything else the process may have written: no report.
  for (const std::string& text : {std::string(), std::string("runtime error"),
                                  std::string("\0\xff\n#0 in x", 9), std::string(200000, '#')}) {
    EXPECT_FALSE(parse_sanitizer_report(text, kRoots).found());
  }
  // A forged report of huge, unprintable lines and endless frames: shown
  // bounded, in printable ASCII.
  std::string forged = "==1==ERROR: AddressSanitizer: " + std::string(100000, '\x01') + "\n";
  for (int i = 0; i < 10000; ++i) {
    forged += "    #" + std::to_string(i) + " 0x1 in db_table::" + std::string(5000, 'x') +
              "\x1b[31m(" + ") /grade/submission/database.cpp:1\n";
  }
  const dbgrade::SanitizerReport r = parse_sanitizer_report(forged, kRoots);
  EXPECT_TRUE(r.found());
  EXPECT_LE(r.title.size(), 300U);
  EXPECT_LE(r.text.size(), 4096U);
  for (const char c : r.title + r.text) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
  }
}

TEST(SanitizerReport, TheChannelHoldsNoMoreThanItsSize) {
  const dbgrade::Fd channel = dbgrade::make_report_channel();
  const std::string report = "==1==ERROR: AddressSanitizer: heap-buffer-overflow\n";
  ASSERT_EQ(write(channel.get(), report.data(), report.size()),
            static_cast<ssize_t>(report.size()));
  EXPECT_EQ(dbgrade::read_report_channel(channel.get()), report);
  // Past its end, nothing more is written, however it is asked.
  const std::string more(dbgrade::kSanitizerReportBytes, 'x');
  (void)write(channel.get(), more.data(), more.size());
  ASSERT_GE(lseek(channel.get(), 0, SEEK_END), 0);
  EXPECT_LT(write(channel.get(), "y", 1), 0);
  EXPECT_NE(ftruncate(channel.get(), 2 * static_cast<off_t>(dbgrade::kSanitizerReportBytes)), 0);
  EXPECT_EQ(lseek(channel.get(), 0, SEEK_END), static_cast<off_t>(dbgrade::kSanitizerReportBytes));
}

}  // namespace
