// Bad and extreme inputs: huge cells, cells of every byte, very long and
// one-byte column names, a join with a thousand conditions, empty right
// tables and a table joined with a copy of itself. Each input gets its
// documented exception or its exact result, and a rejected input leaves
// every table as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::snapshot;
using dbtable_test::TableState;

size_t g_inputs_tried = 0;

std::string every_byte_but_nul() {
  std::string s;
  for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

std::string mebibyte_of_every_byte() {
  std::string s;
  s.reserve(1 << 20);
  for (size_t i = 0; s.size() < (1u << 20); ++i) s += static_cast<char>(1 + i % 255);
  return s;
}

std::string printed_by(db_table& t) {
  std::ostringstream captured;
  std::streambuf* const saved = std::cout.rdbuf(captured.rdbuf());
  t.print_table();
  std::cout.rdbuf(saved);
  return captured.str();
}

// A table with columns "k" and "v" and two rows, used as the target of
// every cell value below.
db_table two_rows() {
  db_table t;
  t.add_column("k");
  t.add_column("v");
  t.add_row2({"key0", "value0"});
  t.add_row2({"key1", "value1"});
  return t;
}

struct CellCase {
  const char* label;
  std::string value;
  bool valid;
};

std::string with_nul_at(std::string s, size_t pos) {
  s[pos] = '\0';
  return s;
}

void PrintTo(const CellCase& c, std::ostream* os) {
  *os << c.label;
}

class CellValue : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellValue, IsStoredExactlyOrRefusedWithoutATrace) {
  const CellCase& c = GetParam();
  ++g_inputs_tried;
  db_table t = two_rows();
  const TableState before = snapshot(t);
  if (!c.valid) {
    EXPECT_THROW(t.set("v", 1, c.value), invalid_value);
    EXPECT_THROW(t.add_row2({"key2", c.value}), invalid_value);
    EXPECT_THROW(t.set("missing", 1, c.value), invalid_index);  // the index is checked first
    EXPECT_THROW(t.set("v", 2, c.value), invalid_index);
    EXPECT_FALSE(t.value_is_valid(c.value));
    EXPECT_TRUE(snapshot(t) == before);
    return;
  }
  EXPECT_TRUE(t.value_is_valid(c.value));
  t.set("v", 1, c.value);
  t.add_row2({c.value, "value2"});
  EXPECT_EQ(t.get("v", 1), c.value);
  EXPECT_EQ(t.get_row(2), (std::vector<std::string>{c.value, "value2"}));
  EXPECT_EQ(printed_by(t),
            "k | v | \nkey0 | value0 | \nkey1 | " + c.value + " | \n" + c.value + " | value2 | \n");

  // The join compares the value byte for byte: it matches itself only, not
  // the same value with its last byte changed.
  db_table right;
  right.add_column("w");
  std::string near = c.value;
  if (near.empty()) {
    near = "x";
  } else {
    near.back() = near.back() == '\x01' ? '\x02' : '\x01';
  }
  right.add_row2({near});
  right.add_row2({c.value});
  db_table joined = t.join(right, "v=w");
  ASSERT_EQ(joined.row_count(), 1u);
  EXPECT_EQ(joined.get_row(0), (std::vector<std::string>{"key1", c.value, c.value}));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, CellValue,
    ::testing::Values(CellCase{"OneMebibyteOfX", std::string(1 << 20, 'x'), true},
                      CellCase{"OneMebibyteOfEveryByte", mebibyte_of_every_byte(), true},
                      CellCase{"EveryByteButNul", every_byte_but_nul(), true},
                      CellCase{"Empty", "", true},
                      CellCase{"NulAlone", std::string(1, '\0'), false},
                      CellCase{"NulFirst", with_nul_at(every_byte_but_nul(), 0), false},
                      CellCase{"NulInTheMiddle", std::string("asd\0asd", 7), false},
                      CellCase{"NulLast", with_nul_at(every_byte_but_nul(), 254), false},
                      CellCase{"OneMebibyteEndingInNul",
                               with_nul_at(std::string(1 << 20, 'x'), (1 << 20) - 1), false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BadInput, EverySingleByteCellRoundTrips) {
  db_table t;
  t.add_column("c");
  for (int b = 1; b < 256; ++b) {
    ++g_inputs_tried;
    t.add_row2({std::string(1, static_cast<char>(b))});
  }
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(t.get("c", static_cast<size_t>(b - 1)), std::string(1, static_cast<char>(b)))
        << "byte " << b;
  }
}

struct NameCase {
  const char* label;
  std::string name;
  bool accepted;
};

std::string long_name(char last) {
  std::string s;
  for (size_t i = 0; i + 1 < 10000; ++i) {
    s += "aZ0"[i % 3];
  }
  return s + last;
}

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class LongColumnName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LongColumnName, IsAcceptedOrRefusedWithoutATrace) {
  const NameCase& c = GetParam();
  ++g_inputs_tried;
  ASSERT_EQ(c.name.size(), 10000u);
  db_table t = two_rows();
  t.add_column(long_name('q'));  // already present: a duplicate is refused
  const TableState before = snapshot(t);
  EXPECT_EQ(t.string_is_valid(c.name), c.accepted || c.name == long_name('q'));
  if (!c.accepted) {
    EXPECT_THROW(t.add_column(c.name), invalid_column_name);
    if (!t.exist_column(c.name)) {
      EXPECT_THROW(t.set(c.name, 0, "x"), invalid_index);
      EXPECT_THROW(t.get(c.name, 0), invalid_index);
    }
    EXPECT_TRUE(snapshot(t) == before);
    return;
  }
  t.add_column(c.name);
  EXPECT_EQ(t.column_names().back(), c.name);
  EXPECT_EQ(t.get_column_id(c.name), 3);
  t.set(c.name, 1, "x");
  EXPECT_EQ(t.get_row(1), (std::vector<std::string>{"key1", "value1", "", "x"}));
}

INSTANTIATE_TEST_SUITE_P(BadInput, LongColumnName,
                         ::testing::Values(NameCase{"LettersAndDigits", long_name('r'), true},
                                           NameCase{"DuplicateOfAnother", long_name('q'), false},
                                           NameCase{"UnderscoreLast", long_name('_'), false},
                                           NameCase{"HighByteLast", long_name('\x80'), false},
                                           NameCase{"NulLast", long_name('\0'), false},
                                           NameCase{"BlankLast", long_name(' '), false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BadInput, AllOneByteNames) {
  db_table t;
  t.add_row();
  std::vector<std::string> accepted;
  for (int b = 0; b < 256; ++b) {
    ++g_inputs_tried;
    const std::string name(1, static_cast<char>(b));
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    EXPECT_EQ(t.string_is_valid(name), alnum) << "byte " << b;
    const TableState before = snapshot(t);
    if (alnum) {
      t.add_column(name);
      accepted.push_back(name);
    } else {
      EXPECT_THROW(t.add_column(name), invalid_column_name) << "byte " << b;
      EXPECT_THROW(t.set(name, 0, "x"), invalid_index) << "byte " << b;
      EXPECT_TRUE(snapshot(t) == before) << "byte " << b;
    }
  }
  EXPECT_EQ(accepted.size(), 62u);
  EXPECT_EQ(t.column_names(), accepted);
  const TableState before = snapshot(t);
  for (const std::string& name : accepted) {
    EXPECT_THROW(t.add_column(name), invalid_column_name) << "second " << name;
  }
  EXPECT_TRUE(snapshot(t) == before);

  // Wide joins: 62 columns against 62 others, disjoint and then sharing
  // only the last name.
  ++g_inputs_tried;
  db_table wide;
  for (const std::string& name : accepted) wide.add_column(name + "w");
  wide.add_row();
  EXPECT_FALSE(t.azonos_nev(wide));
  db_table joined = t.join(wide, "a=aw,z=zw");
  EXPECT_EQ(joined.column_names().size(), 124u);
  EXPECT_EQ(joined.row_count(), 1u);
  ++g_inputs_tried;
  wide.add_column("z");
  EXPECT_TRUE(t.azonos_nev(wide));
  const TableState wide_before = snapshot(wide);
  EXPECT_THROW(t.join(wide, "a=aw"), invalid_condition);
  EXPECT_THROW(t.join(t, "a=a"), invalid_condition);
  EXPECT_TRUE(snapshot(t) == before);
  EXPECT_TRUE(snapshot(wide) == wide_before);
}

// Two tables whose rows hold one value in every column, so that any list
// of conditions pairs exactly the rows with equal values.
struct JoinFixture : ::testing::Test {
  void SetUp() override {
    for (const char* name : {"a", "b", "c", "d"}) left.add_column(name);
    for (const char* name : {"w", "x", "y", "z"}) right.add_column(name);
    for (size_t r = 0; r < 40; ++r) {
      const std::string v = dbtable_test::numbered("v", r % 7);
      left.add_row2({v, v, v, v});
      const std::string u = dbtable_test::numbered("v", r % 5);
      right.add_row2({u, u, u, u});
    }
  }

  // Joins, expecting a rejection that leaves both tables unchanged.
  void expect_rejected(const std::string& cond) {
    ++g_inputs_tried;
    const TableState l = snapshot(left);
    const TableState r = snapshot(right);
    EXPECT_THROW(left.join(right, cond), invalid_condition) << cond.substr(0, 40);
    EXPECT_TRUE(snapshot(left) == l);
    EXPECT_TRUE(snapshot(right) == r);
  }

  db_table left;
  db_table right;
};

std::string thousand_conditions() {
  const std::array<const char*, 4> l = {"a", "b", "c", "d"};
  const std::array<const char*, 4> r = {"w", "x", "y", "z"};
  std::string cond;
  for (size_t i = 0; i < 1000; ++i)
    cond += std::string(i != 0 ? "," : "") + l[i % 4] + "=" + r[i % 3];
  return cond;
}

TEST_F(JoinFixture, AThousandConditions) {
  ++g_inputs_tried;
  db_table joined = left.join(right, thousand_conditions());
  // Left row i holds v(i mod 7) and right row j holds v(j mod 5): they pair
  // when both residues are the same value 0 to 4.
  size_t n = 0;
  for (size_t i = 0; i < 40; ++i) {
    for (size_t j = 0; j < 40; ++j) {
      if (i % 7 != j % 5) continue;
      ASSERT_LT(n, joined.row_count());
      const std::string v = dbtable_test::numbered("v", i % 7);
      EXPECT_EQ(joined.get_row(n), (std::vector<std::string>(8, v))) << i << ", " << j;
      ++n;
    }
  }
  EXPECT_EQ(joined.row_count(), n);
}

TEST_F(JoinFixture, AThousandConditionsWithOneBadPiece) {
  const std::string good = thousand_conditions();
  expect_rejected(good + ",");                                    // one "," too many
  expect_rejected(good.substr(0, good.size() - 1) + "q");         // last right name is no column
  expect_rejected("q" + good.substr(1));                          // first left name is no column
  expect_rejected(good.substr(0, good.size() - 1));               // "d=" at the end: no right name
  expect_rejected(good.substr(0, good.size() - 3) + "," + "=y");  // ",=y": empty left name
  expect_rejected(good + ",w=a");                                 // sides are never exchanged
}

TEST_F(JoinFixture, RightTableWithoutRows) {
  ++g_inputs_tried;
  db_table empty;
  for (const char* name : {"w", "x"}) empty.add_column(name);
  db_table joined = left.join(empty, "a=w,b=x");
  EXPECT_EQ(joined.column_names(), (std::vector<std::string>{"a", "b", "c", "d", "w", "x"}));
  EXPECT_EQ(joined.row_count(), 0u);
  db_table reversed = empty.join(left, "w=a");
  EXPECT_EQ(reversed.column_names().size(), 6u);
  EXPECT_EQ(reversed.row_count(), 0u);
}

TEST_F(JoinFixture, TableJoinedWithACopyOfItself) {
  for (const std::string cond : {"a=a", "a=b", "a=w", "", "=", "a=a,b=b"}) {
    ++g_inputs_tried;
    const TableState before = snapshot(left);
    EXPECT_THROW(left.join(left, cond), invalid_condition) << cond;
    EXPECT_TRUE(snapshot(left) == before);
  }
  // Without columns there is no name to share, but no condition can name a
  // column either.
  db_table bare;
  bare.add_row();
  for (const std::string cond : {"", "=", "a=a"}) {
    ++g_inputs_tried;
    EXPECT_THROW(bare.join(bare, cond), invalid_condition) << cond;
    EXPECT_EQ(bare.row_count(), 1u);
  }
}

class ReportCount : public ::testing::Environment {
 public:
  void TearDown() override { std::cout << "[ BAD INPUT] " << g_inputs_tried << " inputs tried\n"; }
};

const auto* const g_report = ::testing::AddGlobalTestEnvironment(new ReportCount);

}  // namespace
