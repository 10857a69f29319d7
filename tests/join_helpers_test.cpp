// The public helpers of the join: split, count_char, azonos_nev and
// add_vector.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::make_table;
using dbtable_test::snapshot;
using dbtable_test::TableState;

using Pieces = std::vector<std::string>;

// Checks the small public helpers of db_table that work on strings, name lists and vectors,
// through literal inputs and expected results. Each SplitCase becomes one Split test, named by its
// label, which cuts the line and compares the pieces in order. The shared-name tests build two
// tables and ask from both sides, because the answer must not depend on which table is asked. No
// test leaves state behind for another.
struct SplitCase {
  const char* label;
  std::string line;
  char sp;
  Pieces pieces;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a
// parameter, where it would otherwise dump the bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.label;
}

class Split : public testing::TestWithParam<SplitCase> {};

// A separator ends a piece, so one at the end of the line opens no further piece: "a=b," gives one
// piece and "," gives a single empty one, while "a=c,,b=c" keeps the empty piece in the middle.
TEST_P(Split, CutsAtEverySeparator) {
  const SplitCase& c = GetParam();
  db_table t;
  EXPECT_EQ(t.split(c.line, c.sp), c.pieces);
}

// Labels become test names, so they must be unique and hold only letters, digits and underscores.
// Lines with a NUL pass their length, because a string built from the bare literal would stop at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, Split,
    testing::Values(
        SplitCase{"Empty", "", ',', {}}, SplitCase{"NoSeparator", "abc", ',', {"abc"}},
        SplitCase{"LeadingSeparator", ",kkkk", ',', {"", "kkkk"}},
        SplitCase{"TrailingSeparator", "a=b,", ',', {"a=b"}},
        SplitCase{"AdjacentSeparators", "a=c,,b=c", ',', {"a=c", "", "b=c"}},
        SplitCase{"DoubleEquals", "a==c", '=', {"a", "", "c"}},
        SplitCase{"SeparatorAlone", ",", ',', {""}},
        SplitCase{"TwoSeparatorsAlone", ",,", ',', {"", ""}},
        SplitCase{"EqualsAtEnd", "a=", '=', {"a"}},
        SplitCase{"ThreeParts", "a=c=x", '=', {"a", "c", "x"}},
        SplitCase{"OtherSeparatorIgnored", "a=b,c", '=', {"a", "b,c"}},
        SplitCase{"HighByteSeparator", "x\xC3y\xC3", '\xC3', {"x", "y"}},
        SplitCase{"NulSeparator", std::string("a\0b", 3), '\0', {"a", "b"}},
        SplitCase{"NulKeptInPiece", std::string("a\0b,c", 5), ',', {std::string("a\0b", 3), "c"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.label; });

TEST(CountChar, CountsEveryPosition) {
  db_table t;
  EXPECT_EQ(t.count_char("a=c,,b=c", '='), 2u);
  EXPECT_EQ(t.count_char("a=c,,b=c", ','), 2u);
  EXPECT_EQ(t.count_char("", '='), 0u);
  EXPECT_EQ(t.count_char("abc", '='), 0u);
  EXPECT_EQ(t.count_char("====", '='), 4u);
  EXPECT_EQ(t.count_char("aAa", 'a'), 2u);
  // The literal is in two parts because a hex escape swallows every hex digit after it, and "a" is
  // one.
  EXPECT_EQ(t.count_char("\xFF"
                         "a\xFF",
                         '\xFF'),
            2u);
  EXPECT_EQ(t.count_char(std::string("\0a\0", 3), '\0'), 2u);
}

TEST(AzonosNev, TrueExactlyWhenAWholeNameIsShared) {
  struct Case {
    const char* label;
    std::vector<std::string> mine, theirs;
    bool shared;
  };
  const std::vector<Case> cases = {
      {"BothEmpty", {}, {}, false},
      {"MineEmpty", {}, {"a"}, false},
      {"TheirsEmpty", {"a"}, {}, false},
      {"Disjoint", {"a", "b"}, {"c", "d"}, false},
      {"CaseDiffers", {"a"}, {"A"}, false},
      {"PrefixOnly", {"ab"}, {"a", "abc"}, false},
      {"OneShared", {"a", "b"}, {"a", "d"}, true},
      {"SharedAtTheEnds", {"x", "y", "z"}, {"z", "w"}, true},
  };
  for (const Case& c : cases) {
    db_table mine = make_table(c.mine, {});
    db_table theirs = make_table(c.theirs, {});
    EXPECT_EQ(mine.azonos_nev(theirs), c.shared) << c.label;
    EXPECT_EQ(theirs.azonos_nev(mine), c.shared) << c.label << " (reversed)";
  }
}

TEST(AzonosNev, ManyColumnsOnBothSides) {
  // Wide tables, so that a set-based test of the names is exercised too.
  db_table mine;
  db_table theirs;
  for (size_t i = 0; i < 40; ++i) {
    mine.add_column(dbtable_test::numbered("m", i));
    theirs.add_column(dbtable_test::numbered("t", i));
  }
  EXPECT_FALSE(mine.azonos_nev(theirs));
  // Equals the last of the forty names in mine, so a search that stops early would miss it.
  theirs.add_column("m39");
  EXPECT_TRUE(mine.azonos_nev(theirs));
  EXPECT_TRUE(theirs.azonos_nev(mine));
}

TEST(AzonosNev, ATableWithColumnsSharesThemWithItself) {
  db_table t = make_table({"a"}, {{"1"}});
  const TableState before = snapshot(t);
  EXPECT_TRUE(t.azonos_nev(t));
  EXPECT_EQ(snapshot(t), before);
  db_table none;
  // With no columns there is no name to share, not even with itself.
  EXPECT_FALSE(none.azonos_nev(none));
}

TEST(AddVector, PutsTheSecondAfterTheFirst) {
  db_table t;
  EXPECT_EQ(t.add_vector({"a", "b"}, {"c"}), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(t.add_vector({}, {"c", ""}), (Pieces{"c", ""}));
  EXPECT_EQ(t.add_vector({"", "a"}, {}), (Pieces{"", "a"}));
  EXPECT_EQ(t.add_vector({}, {}), Pieces{});
  EXPECT_EQ(t.add_vector({"x", "x"}, {"x"}), (Pieces{"x", "x", "x"}));
  // Named vectors, unlike the temporaries above, can be checked afterwards for having kept their
  // contents.
  const Pieces first = {"1", "2"};
  const Pieces second = {"3"};
  EXPECT_EQ(t.add_vector(first, second), (Pieces{"1", "2", "3"}));
  EXPECT_EQ(first, (Pieces{"1", "2"}));
  EXPECT_EQ(second, Pieces{"3"});
}

}  // namespace
