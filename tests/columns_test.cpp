// Columns: the name rule, adding and finding columns, and deep copies.
#include <gtest/gtest.h>

#include <clocale>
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

bool accepted_byte(unsigned b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

TEST(Columns, NewTableIsEmpty) {
  db_table t;
  EXPECT_TRUE(t.column_names().empty());
  EXPECT_EQ(t.row_count(), 0u);
  for (const char* name : {"a", "", "asd", "0"}) EXPECT_FALSE(t.exist_column(name)) << name;
  EXPECT_TRUE(throws_exactly<invalid_column_name>([&] { t.get_column_id("a"); }));
}

TEST(Columns, NamesListInInsertionOrderWithPositions) {
  db_table t;
  t.add_column("asd");
  t.add_column("AsDf");
  t.add_column("0");
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"asd", "AsDf", "0"}));
  EXPECT_EQ(t.get_column_id("asd"), 0);
  EXPECT_EQ(t.get_column_id("AsDf"), 1);
  EXPECT_EQ(t.get_column_id("0"), 2);
  EXPECT_TRUE(t.exist_column("AsDf"));
  // Lookup is by exact whole name: no case folding, no prefixes.
  for (const char* other : {"ASD", "as", "asdf", "AsDf ", "00", "", "col+"}) {
    EXPECT_FALSE(t.exist_column(other)) << other;
    EXPECT_TRUE(throws_exactly<invalid_column_name>([&] { t.get_column_id(other); })) << other;
  }
}

TEST(Columns, EveryOneByteNameIsJudgedByItsUnsignedValue) {
  db_table t;
  int accepted = 0;
  for (unsigned b = 0; b < 256; ++b) {
    const std::string name(1, static_cast<char>(b));
    const bool want = accepted_byte(b);
    EXPECT_EQ(t.string_is_valid(name), want) << "byte " << b;
    if (want) {
      t.add_column(name);
      ++accepted;
    } else {
      expect_refused_unchanged<invalid_column_name>(t, [&] { t.add_column(name); });
    }
  }
  EXPECT_EQ(accepted, 62);
  ASSERT_EQ(t.column_names().size(), 62u);
  // The accepted names, in ascending byte order.
  std::vector<std::string> want;
  for (unsigned b = 0; b < 256; ++b) {
    if (accepted_byte(b)) want.emplace_back(1, static_cast<char>(b));
  }
  EXPECT_EQ(t.column_names(), want);
}

TEST(Columns, NameRuleDoesNotFollowTheLocale) {
  // Under a Latin-1 locale isalpha() would accept bytes such as 0xE9; the
  // rule must not. Skipped silently where no such locale is installed.
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  bool switched = false;
  for (const char* loc : {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "C.UTF-8", "en_US.UTF-8"}) {
    if (std::setlocale(LC_ALL, loc) != nullptr) {
      switched = true;
      break;
    }
  }
  db_table t;
  for (unsigned b = 0x80; b < 256; ++b) {
    EXPECT_FALSE(t.string_is_valid(std::string(1, static_cast<char>(b)))) << "byte " << b;
  }
  EXPECT_FALSE(t.string_is_valid("caf\xC3\xA9"));
  std::setlocale(LC_ALL, saved.c_str());
  if (!switched) GTEST_SKIP() << "no other locale installed; checked under the C locale only";
}

struct NameCase {
  const char* label;
  std::string name;
  bool valid;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class NameRule : public testing::TestWithParam<NameCase> {};

TEST_P(NameRule, AddColumnAcceptsExactlyTheValidNames) {
  const NameCase& c = GetParam();
  db_table t = make_table({"first"}, {{"x"}, {"y"}});
  EXPECT_EQ(t.string_is_valid(c.name), c.valid);
  if (c.valid) {
    t.add_column(c.name);
    EXPECT_EQ(t.column_names(), (std::vector<std::string>{"first", c.name}));
    EXPECT_EQ(t.get_column_id(c.name), 1);
    EXPECT_TRUE(t.exist_column(c.name));
  } else {
    expect_refused_unchanged<invalid_column_name>(t, [&] { t.add_column(c.name); });
    EXPECT_FALSE(t.exist_column(c.name));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameRule,
    testing::Values(NameCase{"Empty", "", false}, NameCase{"Apostrophe", "i'm invalid", false},
                    NameCase{"LeadingEquals", "=lllll", false},
                    NameCase{"LeadingComma", ",kkkk", false},
                    NameCase{"Underscore", "col_1", false}, NameCase{"Space", "col 1", false},
                    NameCase{"TrailingSpace", "col1 ", false}, NameCase{"Plus", "col+", false},
                    NameCase{"Hyphen", "a-b", false}, NameCase{"Tab", "a\tb", false},
                    NameCase{"NulInside", std::string("ab\0cd", 5), false},
                    NameCase{"NulAtEnd", std::string("abc\0", 4), false},
                    NameCase{"HighByteAtEnd", "abc\x80", false},
                    NameCase{"HighByteFirst",
                             "\xFF"
                             "abc",
                             false},
                    NameCase{"Utf8Letter", "caf\xC3\xA9", false},
                    NameCase{"Utf8LetterInScenario", "tot\xC4\x82\xC5\x82", false},
                    NameCase{"Lower", "col1", true}, NameCase{"Upper", "COL", true},
                    NameCase{"Mixed", "AsDf", true}, NameCase{"OneDigit", "1", true},
                    NameCase{"DigitsOnly", "0123456789", true},
                    NameCase{"LeadingDigit", "1col2", true},
                    NameCase{"Long", std::string(10000, 'z') + "9", true}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.label; });

TEST(Columns, DuplicateNameIsRefusedButCaseMakesADifferentName) {
  db_table t = make_table({"a"}, {{"v"}});
  expect_refused_unchanged<invalid_column_name>(t, [&] { t.add_column("a"); });
  t.add_column("A");
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"a", "A"}));
  expect_refused_unchanged<invalid_column_name>(t, [&] { t.add_column("A"); });
  EXPECT_EQ(t.get("a", 0), "v");
}

TEST(Columns, ColumnAddedAfterRowsHoldsOneEmptyCellPerRow) {
  db_table t = make_table({"a"}, {{"x"}, {"y"}});
  t.add_column("b");
  EXPECT_EQ(t.row_count(), 2u);
  EXPECT_EQ(t.get("b", 0), "");
  EXPECT_EQ(t.get("b", 1), "");
  EXPECT_TRUE(throws_exactly<invalid_index>([&] { t.get("b", 2); }));
  EXPECT_EQ(t.get("a", 1), "y");
}

TEST(Columns, ColumnNamesIsACopy) {
  db_table t = make_table({"a", "b"}, {});
  std::vector<std::string> names = t.column_names();
  names[0] = "zzz";
  names.emplace_back("c");
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(t.exist_column("zzz"));
}

// Copies, whether made by construction or by assignment, share nothing:
// every change to one side, of any kind, stays on that side.
class DeepCopy : public testing::Test {
 protected:
  static db_table source() { return make_table({"a", "b"}, {{"1", "2"}, {"3", ""}}); }

  static void change(db_table& t) {
    t.set("a", 0, "changed");
    t.add_column("c");
    t.set("c", 1, "new");
    t.add_row();
    t.add_row2({"r", "o", "w"});
  }
};

TEST_F(DeepCopy, ChangingTheCopyLeavesTheSource) {
  db_table src = source();
  const TableState before = snapshot(src);
  db_table copy(src);
  EXPECT_EQ(snapshot(copy), before);
  change(copy);
  EXPECT_EQ(snapshot(src), before);
  EXPECT_EQ(copy.get("a", 0), "changed");
  EXPECT_EQ(copy.row_count(), 4u);
}

TEST_F(DeepCopy, ChangingTheSourceLeavesTheCopy) {
  db_table src = source();
  db_table copy(src);
  const TableState before = snapshot(copy);
  change(src);
  EXPECT_EQ(snapshot(copy), before);
  EXPECT_FALSE(copy.exist_column("c"));
}

TEST_F(DeepCopy, AssignedCopyIsIndependentBothWays) {
  db_table src = source();
  db_table copy = make_table({"other"}, {{"x"}});
  copy = src;
  const TableState before = snapshot(src);
  EXPECT_EQ(snapshot(copy), before);
  change(copy);
  EXPECT_EQ(snapshot(src), before);
  db_table copy2;
  copy2 = src;
  change(src);
  EXPECT_EQ(snapshot(copy2), before);
}

TEST(Columns, StringIsValidReadsNothingOfTheTable) {
  db_table empty;
  db_table full = make_table({"a", "b"}, {{"1", "2"}});
  for (const char* name : {"a", "b", "c", "", "a b"}) {
    EXPECT_EQ(empty.string_is_valid(name), full.string_is_valid(name)) << escaped(name);
  }
  EXPECT_TRUE(full.string_is_valid("a"));  // taken, but a valid name all the same
}

}  // namespace
