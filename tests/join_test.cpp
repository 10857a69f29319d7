// join: the result's columns and rows, their order, every rejection, and
// that neither input ever changes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::make_table;
using dbtable_test::Row;
using dbtable_test::Rows;
using dbtable_test::snapshot;
using dbtable_test::TableState;
using dbtable_test::throws_exactly;

// Pins down what db_table::join returns and what it refuses, with small tables written out by
// hand. Successful joins go mostly through join_state, which compares both inputs with their
// earlier snapshots and returns the result as names, row count and cells. JoinExtraEquals runs two
// spellings of a condition and expects equal results. JoinRejects runs each bad condition on
// tables without rows and again with rows, so a refusal cannot hinge on whether there is anything
// to match.
const std::vector<std::string> kFourColumns = {"1col1", "1col2", "2col1", "2col2"};

// Joins and checks that neither input changed, whatever the outcome.
TableState join_state(db_table& left, db_table& right, const std::string& cond) {
  const TableState left_before = snapshot(left);
  const TableState right_before = snapshot(right);
  // A join that throws leaves the function here, so the tests of rejection take and compare their
  // own snapshots.
  db_table result = left.join(right, cond);
  EXPECT_EQ(snapshot(left), left_before);
  EXPECT_EQ(snapshot(right), right_before);
  return snapshot(result);
}

// GoogleTest builds a new fixture object for each test, so a test may change t1 and t2 without
// affecting the others.
class SimpleJoin : public testing::Test {
 protected:
  db_table t1 = make_table({"1col1", "1col2"}, {{"a", "b"}, {"c", "d"}});
  db_table t2 = make_table({"2col1", "2col2"}, {{"b", "b"}, {"y", "z"}});
};

// Cells b and d of 1col2 meet b and z of 2col2, so only the two first rows pair.
TEST_F(SimpleJoin, OneConditionPairsTheMatchingRows) {
  EXPECT_EQ(join_state(t1, t2, "1col2=2col2"),
            (TableState{kFourColumns, 1, {{"a", "b", "b", "b"}}}));
}

TEST_F(SimpleJoin, TwoConditionsMustBothHold) {
  EXPECT_EQ(join_state(t1, t2, "1col2=2col2,1col2=2col1"),
            (TableState{kFourColumns, 1, {{"a", "b", "b", "b"}}}));
}

// The first rows agree under 1col2=2col2, but "a" against "b" fails the other two conditions, so
// one condition that holds is not enough.
TEST_F(SimpleJoin, NoMatchingPairStillGivesAllTheColumns) {
  EXPECT_EQ(join_state(t1, t2, "1col1=2col2,1col2=2col2,1col1=2col1"),
            (TableState{kFourColumns, 0, {}}));
}

// Tests independence in both directions: first the result is changed and the inputs must stay as
// they were, then the inputs are changed and a second result must stay.
TEST_F(SimpleJoin, ResultSharesNothingWithItsInputs) {
  db_table result = t1.join(t2, "1col2=2col2");
  const TableState t1_before = snapshot(t1);
  const TableState t2_before = snapshot(t2);
  result.set("1col1", 0, "changed");
  result.set("2col2", 0, "changed");
  result.add_column("extra");
  result.add_row();
  EXPECT_EQ(snapshot(t1), t1_before);
  EXPECT_EQ(snapshot(t2), t2_before);

  // Joined anew because the first result has been altered; the inputs are still in their original
  // state here.
  db_table result2 = t1.join(t2, "1col2=2col2");
  const TableState result2_before = snapshot(result2);
  t1.set("1col1", 0, "later");
  t2.set("2col1", 0, "later");
  t2.add_row();
  EXPECT_EQ(snapshot(result2), result2_before);
}

// Glued together, the key cells of both rows read "qqq". A key made by joining cells without
// marking where each one ends would pair these rows, although "q" differs from "qq" in both
// conditions.
TEST(Join, EachConditionComparesItsOwnPairOfCells) {
  db_table t1 = make_table({"a", "b"}, {{"q", "qq"}});
  db_table t2 = make_table({"c", "d"}, {{"qq", "q"}});
  EXPECT_EQ(join_state(t1, t2, "a=c,b=d"), (TableState{{"a", "b", "c", "d"}, 0, {}}));
}

TEST(Join, RowsFollowLeftOrderThenRightOrder) {
  db_table a = make_table({"a1", "a2", "a3"}, {{"pata", "kapa", "papa"},
                                               {"pata", "pete", "teve"},
                                               {"teve", "tele", "fele"},
                                               {"tere", "fere", "fele"}});
  db_table b = make_table({"b1", "b2", "b3"}, {{"pata", "tot\xC4\x82\xC5\x82", "kapa"},
                                               {"pata", "moh\xC4\x82\xC5\x82", "kapa"},
                                               {"tere", "joj\xC4\x82\xC5\x82", "fere"},
                                               {"hoh\xC4\x82\xC5\x82", "hihi", "hehe"}});
  // Left row 0 pairs with right rows 0 and 1, and left row 3 with right row 2. Left row 1 agrees
  // on a1 but has "pete" where b3 has "kapa", and left row 2 finds no "teve" in b1.
  EXPECT_EQ(join_state(a, b, "a1=b1,a2=b3"),
            (TableState{{"a1", "a2", "a3", "b1", "b2", "b3"},
                        3,
                        {{"pata", "kapa", "papa", "pata", "tot\xC4\x82\xC5\x82", "kapa"},
                         {"pata", "kapa", "papa", "pata", "moh\xC4\x82\xC5\x82", "kapa"},
                         {"tere", "fere", "fele", "tere", "joj\xC4\x82\xC5\x82", "fere"}}}));
}

TEST(Join, EveryMatchingPairIsARowEvenWhenRowsRepeat) {
  // Every pair matches: 2 x 3 rows, (0,0) (0,1) (0,2) (1,0) (1,1) (1,2).
  db_table l = make_table({"k", "v"}, {{"same", "L0"}, {"same", "L1"}});
  // The first two rows are identical and must still count separately; dropping duplicates would
  // leave four result rows instead of six.
  db_table r = make_table({"j", "w"}, {{"same", "R0"}, {"same", "R0"}, {"same", "R2"}});
  EXPECT_EQ(join_state(l, r, "k=j"), (TableState{{"k", "v", "j", "w"},
                                                 6,
                                                 {{"same", "L0", "same", "R0"},
                                                  {"same", "L0", "same", "R0"},
                                                  {"same", "L0", "same", "R2"},
                                                  {"same", "L1", "same", "R0"},
                                                  {"same", "L1", "same", "R0"},
                                                  {"same", "L1", "same", "R2"}}}));
}

// Empty cells match each other, "a" matches neither "A" nor "a ", and the two spellings with high
// bytes stay apart. The empty key comes first in the result because it is first on the left,
// though its partner is the third row on the right.
TEST(Join, CellsCompareByteForByte) {
  db_table l = make_table(
      {"k", "i"},
      {{"", "0"}, {"tot\xC4\x82\xC5\x82", "1"}, {"tot\xC3\xB3", "2"}, {"a", "3"}, {"a ", "4"}});
  db_table r = make_table({"j"}, {{"tot\xC4\x82\xC5\x82"}, {"A"}, {""}, {"a"}});
  EXPECT_EQ(
      join_state(l, r, "k=j"),
      (TableState{
          {"k", "i", "j"},
          3,
          {{"", "0", ""}, {"tot\xC4\x82\xC5\x82", "1", "tot\xC4\x82\xC5\x82"}, {"a", "3", "a"}}}));
}

TEST(Join, ATableWithoutRowsOnEitherSideGivesColumnsOnly) {
  // The second row has empty cells, which must not pair with a side that has no rows at all.
  db_table full = make_table({"a", "b"}, {{"1", "2"}, {"", ""}});
  db_table empty = make_table({"c"}, {});
  EXPECT_EQ(join_state(full, empty, "a=c"), (TableState{{"a", "b", "c"}, 0, {}}));
  // With the sides swapped, the columns of the new left table come first.
  EXPECT_EQ(join_state(empty, full, "c=a"), (TableState{{"c", "a", "b"}, 0, {}}));
  db_table empty2 = make_table({"d"}, {});
  EXPECT_EQ(join_state(empty, empty2, "c=d"), (TableState{{"c", "d"}, 0, {}}));
}

TEST(Join, RepeatedConditionsAndAColumnInSeveralConditions) {
  db_table l = make_table({"a", "b"}, {{"x", "x"}, {"x", "y"}, {"y", "y"}});
  db_table r = make_table({"c", "d"}, {{"x", "1"}, {"y", "2"}});
  // The a cells x, x, y each find one partner in c, which makes three rows; saying the same
  // condition twice or three times must neither add nor remove any.
  const TableState once = join_state(l, r, "a=c");
  EXPECT_EQ(once.rows, 3u);
  EXPECT_EQ(join_state(l, r, "a=c,a=c"), once);
  EXPECT_EQ(join_state(l, r, "a=c,a=c,a=c"), once);
  // a=c and b=c: only rows whose a and b agree.
  EXPECT_EQ(join_state(l, r, "a=c,b=c"),
            (TableState{{"a", "b", "c", "d"}, 2, {{"x", "x", "x", "1"}, {"y", "y", "y", "2"}}}));
}

TEST(Join, ResultIsAnOrdinaryTableThatJoinsAgain) {
  db_table a = make_table({"a"}, {{"1"}, {"2"}});
  db_table b = make_table({"b"}, {{"2"}, {"1"}});
  db_table c = make_table({"c", "n"}, {{"1", "one"}, {"2", "two"}});
  // Gives the rows 1,1 and 2,2 in the order of a, although b lists its values the other way round.
  db_table ab = a.join(b, "a=b");
  // The added row has no partner in c, so it must not show up in the second join.
  ab.add_row2({"3", "3"});
  EXPECT_EQ(
      join_state(ab, c, "b=c"),
      (TableState{{"a", "b", "c", "n"}, 2, {{"1", "1", "1", "one"}, {"2", "2", "2", "two"}}}));
}

// A condition piece with a second "=" passes the count test when the
// string ends in ","; only its first two names count.
struct EquivalentCase {
  const char* label;
  // In "a=c=x," there are two "=" and one ",", so the count test holds as 2 = 1 + 1. Splitting at
  // "," yields the single piece "a=c=x", because a trailing separator adds no piece.
  std::string cond;
  std::string plain;
};

void PrintTo(const EquivalentCase& c, std::ostream* os) {
  *os << c.label;
}

class JoinExtraEquals : public testing::TestWithParam<EquivalentCase> {};

// With these rows "a=c" gives five pairs and "a=c,b=d" only two, so a case that lost its second
// condition would not go unnoticed.
TEST_P(JoinExtraEquals, IsTheConditionOnTheFirstTwoNames) {
  db_table l = make_table({"a", "b"}, {{"x", "p"}, {"y", "q"}, {"x", "q"}});
  db_table r = make_table({"c", "d"}, {{"x", "q"}, {"y", "p"}, {"x", "p"}});
  const TableState want = join_state(l, r, GetParam().plain);
  EXPECT_EQ(join_state(l, r, GetParam().cond), want);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, JoinExtraEquals,
    testing::Values(EquivalentCase{"ThirdNameIgnored", "a=c=x,", "a=c"},
                    EquivalentCase{"ThirdNameAColumn", "a=c=b,", "a=c"},
                    EquivalentCase{"TrailingEquals", "a=c=,", "a=c"},
                    EquivalentCase{"InTheLastPiece", "a=c,b=d=zz,", "a=c,b=d"}),
    [](const testing::TestParamInfo<EquivalentCase>& info) { return info.param.label; });

struct RejectCase {
  const char* label;
  // An empty list here or in right makes a table without columns, on which no name in the
  // condition can be found.
  std::vector<std::string> left;
  std::vector<std::string> right;
  std::string cond;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
  *os << c.label;
}

class JoinRejects : public testing::TestWithParam<RejectCase> {
 protected:
  // Runs the join on tables with the case's columns and `rows` rows of
  // cells that would all match, and expects invalid_condition with both
  // tables unchanged.
  static void check(size_t rows) {
    const RejectCase& c = GetParam();
    // Every cell is "v", so with two rows any condition on existing columns would pair all of
    // them. Nothing in the data can then account for a missing result.
    db_table left = make_table(c.left, Rows(rows, Row(c.left.size(), "v")));
    db_table right = make_table(c.right, Rows(rows, Row(c.right.size(), "v")));
    const TableState left_before = snapshot(left);
    const TableState right_before = snapshot(right);
    // The joined table is discarded, as only the exception matters here.
    EXPECT_TRUE(throws_exactly<invalid_condition>([&] { left.join(right, c.cond); }))
        << "rows " << rows << ", condition \"" << c.cond << "\"";
    EXPECT_EQ(snapshot(left), left_before);
    EXPECT_EQ(snapshot(right), right_before);
  }
};

// The condition has to be checked even when there is no row to compare; a shortcut for empty
// tables placed ahead of that check would fail here.
TEST_P(JoinRejects, WithoutRows) {
  check(0);
}
TEST_P(JoinRejects, WithRowsThatWouldMatch) {
  check(2);
}

const std::vector<std::string> kAB = {"a", "b"};
const std::vector<std::string> kC = {"c"};
// Shares "a" with kAB and nothing with kC, so pairing it with kAB triggers the rule on common
// names.
const std::vector<std::string> kAD = {"a", "d"};

// Three kinds of refusal. By count, "a=c=x" has two "=" where no comma allows only one, and "a=b,"
// has one where two are needed. By missing right name, ",a=c=" passes the count as 2 = 1 + 1, but
// its first piece is empty. By unknown name, "=a=c," passes the count too, yet its left name is
// the empty string. Names are compared with their blanks and case, so "a =c" and "A=c" fail as
// well.
INSTANTIATE_TEST_SUITE_P(
    Conditions, JoinRejects,
    testing::Values(
        // The count of "=" must be the count of "," plus one.
        RejectCase{"Empty", kAB, kC, ""}, RejectCase{"NameOnly", kAB, kC, "a"},
        RejectCase{"CommaOnly", kAB, kC, ","}, RejectCase{"TrailingComma", kAB, kC, "a=b,"},
        RejectCase{"PieceWithoutEquals", kAB, kC, "a=c,b"},
        RejectCase{"LeadingPieceWithoutEquals", kAB, kC, "a,a=c"},
        RejectCase{"EmptyPiece", kAB, kC, "a=c,,b=c"}, RejectCase{"DoubleEquals", kAB, kC, "a==c"},
        RejectCase{"SecondEqualsWithoutComma", kAB, kC, "a=c=x"},
        RejectCase{"LeadingComma", kAB, kC, ",a=c"},
        // Pieces that pass the count but give no right name.
        RejectCase{"NothingAfterEquals", kAB, kC, "a="}, RejectCase{"EqualsAlone", kAB, kC, "="},
        RejectCase{"LastPieceEqualsAlone", kAB, kC, "a=c,="},
        RejectCase{"LastPieceNothingAfterEquals", kAB, kC, "a=c,b="},
        RejectCase{"FirstPieceEqualsAlone", kAB, kC, "=,a=c"},
        RejectCase{"EmptyFirstPiece", kAB, kC, ",a=c="},
        // A name that is not a column of its own side.
        RejectCase{"RightNameMissing", kAB, kC, "a=d"},
        RejectCase{"LeftNameOnlyOnTheRight", kAB, kC, "c=a"},
        RejectCase{"RightNameOnlyOnTheLeft", kAB, kC, "a=b"},
        RejectCase{"SecondConditionBad", kAB, kC, "a=c,b=x"},
        RejectCase{"EmptyLeftName", kAB, kC, "=c"},
        RejectCase{"EmptyLeftNameInLastPiece", kAB, kC, "a=c,=c"},
        RejectCase{"EmptyLeftNameWithThirdPart", kAB, kC, "=a=c,"},
        RejectCase{"BlankBeforeEquals", kAB, kC, "a =c"},
        RejectCase{"BlankAfterEquals", kAB, kC, "a= c"},
        RejectCase{"LeftCaseDiffers", kAB, kC, "A=c"},
        RejectCase{"RightCaseDiffers", kAB, kC, "a=C"},
        RejectCase{"LeftTableWithoutColumns", {}, kC, "a=c"},
        RejectCase{"RightTableWithoutColumns", kAB, {}, "a=c"},
        RejectCase{"NeitherTableHasColumns", {}, {}, "a=c"},
        // A column name in common rejects the join whatever the condition.
        RejectCase{"SharedNameCondOtherwiseFine", kAB, kAD, "a=d,b=a"},
        RejectCase{"SharedNameNotInCond", kAB, kAD, "b=d"},
        RejectCase{"SharedNameAndBadCount", kAB, kAD, ""},
        RejectCase{"SameColumns", kAB, kAB, "a=a"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.label; });

TEST(Join, JoiningATableWithItselfIsRejected) {
  db_table t = make_table({"a", "b"}, {{"1", "2"}});
  const TableState before = snapshot(t);
  EXPECT_TRUE(throws_exactly<invalid_condition>([&] { t.join(t, "a=a"); }));
  // Both names are columns of t, so the condition alone would be acceptable; the rejection comes
  // from the names that the two sides have in common.
  EXPECT_TRUE(throws_exactly<invalid_condition>([&] { t.join(t, "a=b"); }));
  EXPECT_EQ(snapshot(t), before);
}

}  // namespace
