// print_vector and print_table: the exact bytes written to standard output
// or to a stream they are handed, and the flush after every line.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::escaped;
using dbtable_test::make_table;
using dbtable_test::Row;
using dbtable_test::snapshot;
using dbtable_test::TableState;

// Stands in for std::cout's buffer while a test runs: collects the bytes
// and records, for every flush, how much had been written by then.
class RecordingBuf : public std::stringbuf {
 public:
  // Each entry is the total length of the buffer at one flush, not the length of a line. After "a
  // | \n" is written and flushed the entry is 5, and a second line of the same length adds 10.
  std::vector<size_t> flushed_at;

 protected:
  // Flushing a stream, by std::flush or std::endl, ends up here through the buffer's pubsync.
  // Returning 0 reports success; -1 would set badbit on the stream, and later writes to it would
  // be dropped.
  int sync() override {
    flushed_at.push_back(str().size());
    return 0;
  }
};

class Printing : public testing::Test {
 protected:
  // The call that installs buf_ also returns the buffer it replaces, which must be kept for
  // TearDown.
  void SetUp() override { old_ = std::cout.rdbuf(&buf_); }
  // buf_ is destroyed with the fixture, so std::cout must get its own buffer back first; otherwise
  // it would go on writing through a dangling pointer.
  void TearDown() override { std::cout.rdbuf(old_); }

  [[nodiscard]] std::string output() const { return buf_.str(); }

  // The stream must be flushed right after each of `line_ends` (byte
  // counts of the output), before anything else is written.
  void expect_flushed_at(const std::vector<size_t>& line_ends) const {
    for (const size_t end : line_ends) {
      // An entry equal to `end` proves that nothing beyond that byte had been written at the
      // flush. Only presence is checked, so extra flushes elsewhere do not fail the test.
      EXPECT_NE(std::find(buf_.flushed_at.begin(), buf_.flushed_at.end(), end),
                buf_.flushed_at.end())
          << "no flush right after byte " << end << " of " << escaped(output());
    }
  }

  // GoogleTest builds a new fixture for every test, so the byte counts start at zero each time.
  RecordingBuf buf_;
  std::streambuf* old_ = nullptr;
};

struct VectorCase {
  const char* label;
  Row fields;
  std::string line;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the case.
void PrintTo(const VectorCase& c, std::ostream* os) {
  *os << c.label;
}

class PrintVector : public Printing, public testing::WithParamInterface<VectorCase> {};

TEST_P(PrintVector, WritesEachFieldWithItsSeparatorThenOneLineEnd) {
  const VectorCase& c = GetParam();
  db_table t;
  t.print_vector(c.fields);
  const std::string out = output();
  EXPECT_EQ(out, c.line) << escaped(out) << " vs " << escaped(c.line);
  // The one line end is the last byte, so the flush is expected at the full size: 1 for "Empty",
  // whose line is a bare "\n".
  expect_flushed_at({out.size()});
}

TEST_P(PrintVector, ToAHandedStreamWritesTheSameLineThereAndNothingToStandardOutput) {
  const VectorCase& c = GetParam();
  db_table t;
  RecordingBuf handed;
  std::ostream out(&handed);
  t.print_vector(c.fields, out);
  EXPECT_EQ(handed.str(), c.line) << escaped(handed.str()) << " vs " << escaped(c.line);
  // Stricter than expect_flushed_at: the whole list is compared, so exactly one flush is allowed,
  // after the last byte. For "Three" that is {16}: 1 + 2 + 3 field bytes, three separators of 3
  // bytes and the line end.
  EXPECT_EQ(handed.flushed_at, std::vector<size_t>{c.line.size()});
  EXPECT_EQ(output(), "");
}

// The separator follows the last field too, so n fields give their own bytes plus 3n + 1. The NUL
// case passes explicit lengths, 7 for the field and 7 + 3 + 1 = 11 for the line, because a string
// built from a bare literal would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, PrintVector,
    testing::Values(
        VectorCase{"Empty", {}, "\n"}, VectorCase{"OneEmptyString", {""}, " | \n"},
        VectorCase{"TwoEmptyStrings", {"", ""}, " |  | \n"},
        VectorCase{"Three", {"a", "bb", "ccc"}, "a | bb | ccc | \n"},
        VectorCase{"EmptyInTheMiddle", {"a", "", "c"}, "a |  | c | \n"},
        VectorCase{"NoEscapingOrPadding", {" x ", "|", "a | b", "\t"}, " x  | | | a | b | \t | \n"},
        VectorCase{"HighBytes",
                   {"tot\xC4\x82\xC5\x82", "\xFF\x80"},
                   "tot\xC4\x82\xC5\x82 | \xFF\x80 | \n"},
        VectorCase{
            "NulInsideAField", {std::string("asd\0asd", 7)}, std::string("asd\0asd | \n", 11)},
        VectorCase{"LineEndInsideAField", {"a\nb"}, "a\nb | \n"}),
    [](const testing::TestParamInfo<VectorCase>& info) { return info.param.label; });

TEST_F(Printing, PrintVectorDoesNotTouchTheTable) {
  db_table t = make_table({"a"}, {{"x"}});
  const TableState before = snapshot(t);
  // Two fields are printed through a table of one column: the fields are not measured against the
  // table's columns.
  t.print_vector({"other", "fields"});
  EXPECT_EQ(output(), "other | fields | \n");
  EXPECT_EQ(snapshot(t), before);
}

struct TableCase {
  const char* label;
  std::vector<std::string> columns;
  std::vector<Row> rows;
  // Rows added while the table has no column yet. They print as empty cells under columns that
  // come later.
  size_t extra_rows_before_columns;
  std::string text;
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.label;
}

class PrintTable : public Printing, public testing::WithParamInterface<TableCase> {};

TEST_P(PrintTable, WritesTheHeaderThenOneLinePerRow) {
  const TableCase& c = GetParam();
  db_table t;
  // The order of the three loops matters: these rows come first, get their cells from the columns
  // added next, and stand before the rows given in full. "ColumnAddedAfterRows" thus prints
  // "late", two empty cells and then "x". "RowsNoColumns" makes 1 + 2 rows without cells, which
  // with the header gives four bare line ends.
  for (size_t i = 0; i < c.extra_rows_before_columns; ++i) t.add_row();
  for (const std::string& name : c.columns) t.add_column(name);
  for (const Row& row : c.rows) t.add_row2(row);
  const TableState before = snapshot(t);
  t.print_table();
  const std::string out = output();
  EXPECT_EQ(out, c.text) << escaped(out) << " vs " << escaped(c.text);
  // No cell of these tables holds a line end, so every one ends a line.
  std::vector<size_t> line_ends;
  for (size_t i = 0; i < out.size(); ++i) {
    // i + 1 counts the bytes up to and including the line end, the unit flushed_at uses. "h | \nv
    // | \n" gives 5 and 10.
    if (out[i] == '\n') line_ends.push_back(i + 1);
  }
  // Every line needs its own flush; a single one at the end of the table would miss all the
  // earlier counts.
  expect_flushed_at(line_ends);
  EXPECT_EQ(snapshot(t), before);
}

TEST_P(PrintTable, ToAHandedStreamWritesTheSameLinesThereAndNothingToStandardOutput) {
  const TableCase& c = GetParam();
  db_table t;
  for (size_t i = 0; i < c.extra_rows_before_columns; ++i) t.add_row();
  for (const std::string& name : c.columns) t.add_column(name);
  for (const Row& row : c.rows) t.add_row2(row);
  const TableState before = snapshot(t);
  // A plain string stream records no flushes, so this test compares only the text.
  std::ostringstream out;
  t.print_table(out);
  EXPECT_EQ(out.str(), c.text) << escaped(out.str()) << " vs " << escaped(c.text);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(snapshot(t), before);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PrintTable,
    testing::Values(
        TableCase{"NoColumnsNoRows", {}, {}, 0, "\n"},
        TableCase{"ColumnsNoRows", {"col1", "col2"}, {}, 0, "col1 | col2 | \n"},
        TableCase{"RowsNoColumns", {}, {{}, {}}, 1, "\n\n\n\n"},
        TableCase{"EmptyCell", {"col1", "col2"}, {{"a", ""}}, 0, "col1 | col2 | \na |  | \n"},
        TableCase{"ColumnAddedAfterRows", {"late"}, {{"x"}}, 2, "late | \n | \n | \nx | \n"},
        TableCase{"RowOrderAndHighBytes",
                  {"a1", "b2"},
                  {{"1", "tot\xC4\x82\xC5\x82"}, {"2", ""}, {"3", "\xFF"}},
                  0,
                  "a1 | b2 | \n1 | tot\xC4\x82\xC5\x82 | \n2 |  | \n3 | \xFF | \n"}),
    [](const testing::TestParamInfo<TableCase>& info) { return info.param.label; });

// Leaves the Printing fixture out on purpose of the check: std::cout must keep its real buffer,
// since CaptureStdout redirects the process's output descriptor and would see nothing of bytes
// held in buf_.
TEST(PrintingStdout, GoesToTheProcessStandardOutput) {
  db_table t = make_table({"h"}, {{"v"}});
  testing::internal::CaptureStdout();
  t.print_table();
  t.print_vector({"x"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "h | \nv | \nx | \n");
}

}  // namespace
