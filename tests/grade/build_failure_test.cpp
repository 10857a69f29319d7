// A failed build in words a student can act on: the members of db_table the
// linker found undefined, from every linker's way of saying so and never
// from a line of another kind, bounded and printable whatever the
// submission's names hold; the first error; and the report's line.
#include "report/build_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.h"

namespace {

using dbgrade::missing_members;

// Names come out in a short form: the basic_string spelling becomes std::string and unsigned long
// becomes size_t. A name counts only if it begins with db_table:: and has something after it, so a
// vtable, other::db_table::f() and a bare "db_table::" are passed over.
TEST(MissingMembers, AreReadFromEachLinkersLinesAndNoOthers) {
  struct Case {
    const char* label;
    std::string log;
    std::vector<std::string> names;
  };
  // GNU ld puts the symbol between a backtick and an apostrophe, or between U+2018 and U+2019 in a
  // UTF-8 locale; lld and mold print it bare after a colon. The lld sample ends in \r\n, and the
  // carriage return must not become part of the name. In the last case the escape byte and the
  // three bytes of U+202E each turn into one question mark.
  const std::vector<Case> cases = {
      {"GNU ld in the C locale",
       "/usr/bin/ld: dispatch.o: in function `run_any<db_table>(Call const&)':\n"
       "dispatch.cpp:(.text+0x48c8): undefined reference to `db_table::add_row()'\n"
       "dispatch.cpp:(.text+0x4a10): undefined reference to `db_table::get(std::__cxx11::"
       "basic_string<char, std::char_traits<char>, std::allocator<char> >, unsigned long)'\n"
       "collect2: error: ld returned 1 exit status\n",
       {"db_table::add_row()", "db_table::get(std::string, size_t)"}},
      {"GNU ld in a UTF-8 locale",
       "dispatch.cpp:(.text+0x10): undefined reference to \xE2\x80\x98"
       "db_table::~db_table()\xE2\x80\x99\n",
       {"db_table::~db_table()"}},
      {"lld",
       "ld.lld: error: undefined symbol: db_table::add_column(std::string)\n>>> referenced by "
       "dispatch.cpp\r\n",
       {"db_table::add_column(std::string)"}},
      {"mold",
       "mold: error: undefined symbol: db_table::print_table()\n",
       {"db_table::print_table()"}},
      {"each once, in the linker's order",
       "a.o: undefined reference to `db_table::join(db_table, std::string)'\n"
       "b.o: undefined reference to `db_table::add_row()'\n"
       "c.o: undefined reference to `db_table::join(db_table, std::string)'\n",
       {"db_table::join(db_table, std::string)", "db_table::add_row()"}},
      {"names that are no member of db_table",
       "x.o: undefined reference to `vtable for db_table'\n"
       "x.o: undefined reference to `helper()'\n"
       "x.o: undefined reference to `other::db_table::f()'\n"
       "x.o: undefined reference to `db_table::'\n",
       {}},
      {"the compiler's lines, which only look alike",
       "database.cpp:3: note: #pragma message: undefined\n"
       "database.cpp:1:2: error: 'db_table::add_row()' is not declared\n",
       {}},
      {"control bytes and a bidirectional override in a name",
       "x.o: undefined reference to `db_table::f\x1b[2J\xE2\x80\xAEg()'\n",
       {"db_table::f?[2J?g()"}},
  };
  for (const Case& k : cases) {
    const dbgrade::MissingMembers found = missing_members(k.log);
    EXPECT_EQ(found.names, k.names) << k.label;
    // These logs are all below the bound, so no name may be counted as left out.
    EXPECT_EQ(found.more, 0U) << k.label;
  }
}

TEST(MissingMembers, AreBoundedInNumberAndLength) {
  std::string log;
  // The number makes every name distinct; repeats would be merged and never reach the bound.
  for (size_t i = 0; i < dbgrade::kMaxMissingMembers + 5; ++i) {
    log += "x.o: undefined reference to `db_table::m" + std::to_string(i) + "()'\n";
  }
  // One more name, far too long and with a two-byte character near its end. It arrives when the
  // list is already full, so it is only counted: the 5 extra names and this one give the 6
  // expected below.
  log += "x.o: undefined reference to `db_table::" + std::string(100000, 'x') + "\xC3\xA9()'\n";
  const dbgrade::MissingMembers found = missing_members(log);
  EXPECT_EQ(found.names.size(), dbgrade::kMaxMissingMembers);
  EXPECT_EQ(found.more, 6U);
  // Only the start is compared: two names of 16 characters each, with their separators, and the
  // first 4 of the third make 36.
  EXPECT_EQ(dbgrade::member_list(found).substr(0, 36), "db_table::m0(), db_table::m1(), db_t");
  EXPECT_NE(dbgrade::member_list(found).find(" and 6 more"), std::string::npos);

  // Here the overlong name is alone, so it is listed and has to be cut. The result may exceed
  // kMaxMemberName by at most three bytes.
  const dbgrade::MissingMembers one = missing_members(
      "x.o: undefined reference to `db_table::" + std::string(100000, 'y') + "()'\n");
  ASSERT_EQ(one.names.size(), 1U);
  EXPECT_LE(one.names[0].size(), dbgrade::kMaxMemberName + 3);
}

TEST(BuildFailure, TheStudentsLogNamesWhatIsMissingAndTheFirstErrorBeforeTheWholeLog) {
  const std::string log =
      "$ g++ -o host calls.o dispatch.o database.o\n"
      "/usr/bin/ld: dispatch.o: in function `main':\n"
      "dispatch.cpp:(.text+0x8): undefined reference to `db_table::add_row()'\n"
      "dispatch.cpp:(.text+0x9): undefined reference to `db_table::print_table()'\n"
      "collect2: error: ld returned 1 exit status\n";
  const std::string text = dbgrade::build_failure_text(log);
  // The text is checked by position: the list of members, then the first error, then the log word
  // for word.
  const size_t named = text.find("  db_table::add_row()\n  db_table::print_table()\n");
  // The first error is the first undefined reference, not the "in function" line before it nor the
  // closing line of collect2.
  const size_t first = text.find("The first error:\n  dispatch.cpp:(.text+0x8): undefined");
  const size_t whole = text.find(log);
  // Each search must succeed before positions are compared: npos is the largest size_t, so a
  // missing log would otherwise pass as coming last.
  ASSERT_NE(named, std::string::npos) << text;
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(whole, std::string::npos) << text;
  EXPECT_LT(named, first);
  EXPECT_LT(first, whole);
  EXPECT_NE(text.find("these 2 members of db_table"), std::string::npos) << text;

  // A compiler's error: the first of them, warnings before it passed over.
  const std::string compile =
      "database.cpp:3:1: warning: unused variable 'x'\n"
      "database.cpp:9:5: error: 'strin' was not declared in this scope\n"
      "database.cpp:12:5: error: expected ';'\n";
  // The line comes back whole but without its newline, and the second error is not included.
  EXPECT_EQ(dbgrade::first_error(compile),
            "database.cpp:9:5: error: 'strin' was not declared in this scope");
  // This log has no undefined reference, so the text must not claim that members are missing.
  EXPECT_EQ(dbgrade::build_failure_text(compile).find("does not define"), std::string::npos);
}

// The raw linker lines go in as the build log, and the report's very first piece must already be
// the finished sentence, with the string type shortened and the two names joined by "and".
TEST(BuildFailure, TheReportSaysWhichMembersAreMissingBeforeAnyLinkerLine) {
  dbgrade::SubmissionResult s;
  s.status = dbgrade::Status::kBuildFailed;
  s.build_log =
      "dispatch.cpp:(.text+0x8): undefined reference to `db_table::add_row()'\n"
      "dispatch.cpp:(.text+0x9): undefined reference to `db_table::get(std::__cxx11::"
      "basic_string<char, std::char_traits<char>, std::allocator<char> >, unsigned long)'\n";
  const std::vector<dbgrade::ReportPiece> pieces = dbgrade::report_pieces({}, s);
  // Stops the test here if there are no pieces, since front() on an empty vector is undefined.
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().text,
            ">>> not built: the submission does not define db_table::add_row() and "
            "db_table::get(std::string, size_t), which the grader calls (build.log)\n");
}

}  // namespace
