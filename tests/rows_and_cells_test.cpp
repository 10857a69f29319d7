// Rows and cells: add_row, set/get with their checks, the value rule,
// get_row and add_row2.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::escaped;
using dbtable_test::expect_refused_unchanged;
using dbtable_test::make_table;
using dbtable_test::Row;
using dbtable_test::snapshot;
using dbtable_test::TableState;
using dbtable_test::throws_exactly;

// The length is given because construction from the literal alone would stop at the NUL and leave
// "asd", a valid value.
const std::string kNulInside("asd\0asd", 7);

// Rows are counted even while there are no columns, and a column added later gets an empty cell
// for each row already there.
TEST(Rows, RowsExistWithoutColumnsAndLaterColumnsFillThem) {
  db_table t;
  t.add_row();
  t.add_row();
  EXPECT_EQ(t.row_count(), 2u);
  EXPECT_TRUE(t.column_names().empty());
  t.add_column("aaa");
  EXPECT_EQ(t.get("aaa", 0), "");
  EXPECT_EQ(t.get("aaa", 1), "");
  t.add_row();
  EXPECT_EQ(t.row_count(), 3u);
  EXPECT_EQ(t.get("aaa", 2), "");
  // With three rows the positions are 0 to 2, so 3 is the first one refused.
  EXPECT_TRUE(throws_exactly<invalid_index>([&] { t.get("aaa", 3); }));
}

TEST(Rows, AddRowAppendsEmptyCellsAndKeepsExistingOnes) {
  db_table t = make_table({"a", "b"}, {{"1", "2"}});
  t.add_row();
  // The expected state lists the column names, the row count and then the cells row by row.
  EXPECT_EQ(snapshot(t), (TableState{{"a", "b"}, 2, {{"1", "2"}, {"", ""}}}));
}

TEST(Cells, SetAndGetAddressOneCellEach) {
  db_table t = make_table({"col1", "col2"}, {});
  t.add_row();
  t.add_row();
  // The two values go to opposite corners of a two by two table, so a mix-up of row or column
  // would show in one of the two cells that must stay empty.
  t.set("col1", 0, "a");
  t.set("col2", 1, "a+b");
  EXPECT_EQ(t.get("col1", 0), "a");
  EXPECT_EQ(t.get("col2", 0), "");
  EXPECT_EQ(t.get("col1", 1), "");
  EXPECT_EQ(t.get("col2", 1), "a+b");
  t.set("col1", 0, "x");
  EXPECT_EQ(t.get("col1", 0), "x");
  t.add_column("col3");
  EXPECT_EQ(t.get("col3", 0), "");
  EXPECT_EQ(t.get("col3", 1), "");
  t.set("col2", 1, "");  // the empty string is an ordinary value
  EXPECT_EQ(t.get("col2", 1), "");
  EXPECT_EQ(snapshot(t), (TableState{{"col1", "col2", "col3"}, 2, {{"x", "", ""}, {"", "", ""}}}));
}

TEST(Cells, EveryByteButNulIsStoredAndReadBackExactly) {
  std::string all_but_nul;
  // The counter is wider than a byte so that it can reach 256 and end the loop; the string gets
  // the 255 byte values 1 to 255.
  for (unsigned b = 1; b < 256; ++b) all_but_nul += static_cast<char>(b);
  const std::vector<std::string> values = {all_but_nul, "tot\xC4\x82\xC5\x82",   "\xFF",
                                           "\x80\x81",  " lead and trail ",      "\n\r\t",
                                           "=,|",       std::string(100000, 'q')};
  // All values go through the same cell, one over the other. The 7-byte second value follows one
  // of 255 bytes, so anything left over from a longer value would show.
  db_table t = make_table({"c"}, {{""}});
  for (const std::string& v : values) {
    // Messages quote at most 40 bytes, as one of the values is 100000 bytes long.
    EXPECT_TRUE(t.value_is_valid(v)) << escaped(v.substr(0, 40));
    t.set("c", 0, v);
    const std::string got = t.get("c", 0);
    EXPECT_EQ(got.size(), v.size());
    EXPECT_EQ(got, v) << escaped(v.substr(0, 40));
  }
}

TEST(Cells, ValueRuleRefusesANulAnywhere) {
  db_table t;
  // The NUL stands in the middle, alone, first, last and between high bytes. The table has no
  // columns or rows, so the rule depends on the value alone.
  for (const std::string& v : {kNulInside, std::string(1, '\0'), std::string("\0a", 2),
                               std::string("a\0", 2), std::string("\xFF\0\xFF", 3)}) {
    EXPECT_FALSE(t.value_is_valid(v)) << escaped(v);
  }
  EXPECT_TRUE(t.value_is_valid(""));
  EXPECT_TRUE(t.value_is_valid("asd"));
}

TEST(Cells, GetReturnsACopy) {
  db_table t = make_table({"c"}, {{"keep"}});
  std::string got = t.get("c", 0);
  got[0] = 'X';
  EXPECT_EQ(t.get("c", 0), "keep");
  Row row = t.get_row(0);
  row[0] = "changed";
  EXPECT_EQ(t.get("c", 0), "keep");
}

struct BadAddress {
  const char* label;
  std::string col;
  size_t row;
};

void PrintTo(const BadAddress& c, std::ostream* os) {
  *os << c.label;
}

// A table with the single column "col1" and two rows.
class CellAddress : public testing::TestWithParam<BadAddress> {
 protected:
  // Built anew for every test, so a change made by one test cannot reach another.
  db_table t = make_table({"col1"}, {{"r0"}, {"r1"}});
};

TEST_P(CellAddress, SetAndGetThrowInvalidIndexAndChangeNothing) {
  const BadAddress& a = GetParam();
  expect_refused_unchanged<invalid_index>(t, [&] { t.set(a.col, a.row, "v"); });
  expect_refused_unchanged<invalid_index>(t, [&] { t.get(a.col, a.row); });
  // The address is checked before the value: a NUL makes no difference.
  expect_refused_unchanged<invalid_index>(t, [&] { t.set(a.col, a.row, kNulInside); });
}

// Names must match in full and in case. Row 2 is the first position past the two rows. RowMax is
// the largest size_t, for which row + 1 wraps to 0: a check written as row + 1 <= count would let
// it through.
INSTANTIATE_TEST_SUITE_P(
    Addresses, CellAddress,
    testing::Values(BadAddress{"MissingColumn", "col2", 0}, BadAddress{"InvalidName", "col+", 0},
                    BadAddress{"EmptyName", "", 0}, BadAddress{"OtherCase", "COL1", 0},
                    BadAddress{"RowFarOut", "col1", 10}, BadAddress{"RowEqualToCount", "col1", 2},
                    BadAddress{"RowMax", "col1", static_cast<size_t>(-1)},
                    BadAddress{"BothWrong", "col2", 2}),
    [](const testing::TestParamInfo<BadAddress>& info) { return info.param.label; });

// The accepted side of the boundary that "RowEqualToCount" tests from above: with two rows,
// position 1 is still good.
TEST_F(CellAddress, LastRowIsTheOneBelowTheCount) {
  t.set("col1", 1, "last");
  EXPECT_EQ(t.get("col1", 1), "last");
}

TEST(Cells, NulValueIsRefusedAndTheCellKeepsItsContent) {
  db_table t = make_table({"a", "b"}, {{"old", "x"}, {"", "y"}});
  // The address is good here, so the value check is reached and the exception is invalid_value,
  // not invalid_index. A filled cell and an empty one are both tried.
  expect_refused_unchanged<invalid_value>(t, [&] { t.set("a", 0, kNulInside); });
  expect_refused_unchanged<invalid_value>(t, [&] { t.set("a", 1, std::string(1, '\0')); });
  EXPECT_EQ(t.get("a", 0), "old");
}

TEST(Cells, EveryAddressFailsOnATableWithoutRowsOrColumns) {
  db_table none;
  expect_refused_unchanged<invalid_index>(none, [&] { none.set("a", 0, "v"); });
  expect_refused_unchanged<invalid_index>(none, [&] { none.get("a", 0); });
  // The column exists here, so only the row can be at fault. get_row is asked of this table and
  // not of `none`, because a table without columns answers it with an empty row.
  db_table no_rows = make_table({"a"}, {});
  expect_refused_unchanged<invalid_index>(no_rows, [&] { no_rows.set("a", 0, "v"); });
  expect_refused_unchanged<invalid_index>(no_rows, [&] { no_rows.get("a", 0); });
  expect_refused_unchanged<invalid_index>(no_rows, [&] { no_rows.get_row(0); });
}

TEST(GetRow, ListsTheCellsInColumnOrder) {
  // The names are not in alphabetical order, so cells listed by sorted name would come out as "2",
  // "3", "1" and fail.
  db_table t = make_table({"z", "a", "m"}, {{"1", "2", "3"}, {"", "b\xC3\xA9", ""}});
  EXPECT_EQ(t.get_row(0), (Row{"1", "2", "3"}));
  EXPECT_EQ(t.get_row(1), (Row{"", "b\xC3\xA9", ""}));
  expect_refused_unchanged<invalid_index>(t, [&] { t.get_row(2); });
  expect_refused_unchanged<invalid_index>(t, [&] { t.get_row(static_cast<size_t>(-1)); });
}

// Without columns get_row does not refuse a position past the last row: with one row, 1 and 1000
// still give an empty row. A caller cannot use it to find out whether a row exists; row_count
// tells that.
TEST(GetRow, TableWithoutColumnsGivesAnEmptyRowForAnyPosition) {
  db_table t;
  EXPECT_TRUE(t.get_row(0).empty());
  t.add_row();
  EXPECT_TRUE(t.get_row(0).empty());
  EXPECT_TRUE(t.get_row(1).empty());
  EXPECT_TRUE(t.get_row(1000).empty());
}

TEST(AddRow2, AppendsTheRowExactlyAsGiven) {
  db_table t = make_table({"a", "b", "c"}, {{"x", "y", "z"}});
  // The last cell holds a comma and an equals sign, the characters that separate and form join
  // conditions; in a cell they are ordinary bytes.
  const Row row = {"", "tot\xC4\x82\xC5\x82", "a, b = c"};
  t.add_row2(row);
  EXPECT_EQ(t.row_count(), 2u);
  EXPECT_EQ(t.get_row(t.row_count() - 1), row);
  EXPECT_EQ(t.get_row(0), (Row{"x", "y", "z"}));
  EXPECT_EQ(t.get("b", 1), row[1]);
}

// A row must have as many cells as there are columns, and here both are zero, so each call adds a
// row. The column added afterwards gives those rows their empty cells.
TEST(AddRow2, EmptyVectorOnATableWithoutColumnsAppendsARow) {
  db_table t;
  t.add_row2({});
  t.add_row2({});
  EXPECT_EQ(t.row_count(), 2u);
  t.add_column("a");
  EXPECT_EQ(t.get("a", 1), "");
}

struct BadRow {
  const char* label;
  Row row;
};

void PrintTo(const BadRow& c, std::ostream* os) {
  *os << c.label;
}

// A table with three columns and two rows; every refused add_row2 must
// leave it exactly as it was.
class AddRow2Refused : public testing::TestWithParam<BadRow> {};

// The whole row has to be accepted before any of it stays in the table. In "NulLast" the cells "x"
// and "y" are good and only the third is not, so storing cells while checking them would leave two
// behind.
TEST_P(AddRow2Refused, ThrowsInvalidValueAndAppendsNothing) {
  db_table t = make_table({"a", "b", "c"}, {{"1", "2", "3"}, {"4", "5", "6"}});
  expect_refused_unchanged<invalid_value>(t, [&] { t.add_row2(GetParam().row); });
  EXPECT_EQ(t.row_count(), 2u);
  // The table still takes a good row afterwards, as its third row.
  t.add_row2({"7", "8", "9"});
  // Finding the good row at position 2 shows that the refused one left no partial row in between.
  EXPECT_EQ(t.get_row(2), (Row{"7", "8", "9"}));
}

// A wrong length and a NUL raise the same exception, so "ShortAndNul" does not depend on which is
// checked first.
INSTANTIATE_TEST_SUITE_P(Rows, AddRow2Refused,
                         testing::Values(BadRow{"Empty", {}}, BadRow{"OneShort", {"x", "y"}},
                                         BadRow{"OneLong", {"x", "y", "z", "w"}},
                                         BadRow{"NulFirst", {kNulInside, "y", "z"}},
                                         BadRow{"NulSecond", {"x", kNulInside, "z"}},
                                         BadRow{"NulLast", {"x", "y", std::string(1, '\0')}},
                                         BadRow{"ShortAndNul", {kNulInside}}),
                         [](const testing::TestParamInfo<BadRow>& info) {
                           // The label becomes part of the test's name, so it must be unique
                           // within the suite and hold only letters, digits and underscores.
                           return info.param.label;
                         });

// The row already present does not help: one cell is compared with zero columns, and the row count
// stays at 1.
TEST(AddRow2, NonEmptyVectorOnATableWithoutColumnsIsRefused) {
  db_table t;
  t.add_row();
  expect_refused_unchanged<invalid_value>(t, [&] { t.add_row2({"x"}); });
  EXPECT_EQ(t.row_count(), 1u);
}

}  // namespace
