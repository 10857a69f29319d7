// Wide joins: many columns and many conditions, where the join looks its
// names up through sorted lists instead of a scan per name, and drops the
// conditions that repeat another. Names that are prefixes of one another,
// that differ in case or in their last byte only, must still be told apart.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::make_table;
using dbtable_test::numbered;
using dbtable_test::Row;
using dbtable_test::snapshot;
using dbtable_test::TableState;

// Column names that sort next to each other and begin one another: "c7",
// "c70", "c700", "C7", "c7x" and so on.
std::vector<std::string> crowded_names(char first, size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; names.size() < count; ++i) {
    const std::string base = std::string(1, first) + std::to_string(i);
    names.push_back(base);
    if (names.size() < count) names.push_back(base + "x");
    if (names.size() < count && first >= 'a') names.push_back(numbered("", i) + first);
  }
  return names;
}

// Two tables of `columns` crowded names a side and two rows. Row 0 of the
// left table holds "v<i>" in column i; row 0 of the right table holds in
// column j the value of left column partner(j). Row 1 on each side
// differs from row 0 in every cell. So the conditions "left[partner(j)] =
// right[j]" pair the two rows 0 and nothing else, exactly when every name
// was resolved to its own column.
struct WideTables {
  std::vector<std::string> left_names;
  std::vector<std::string> right_names;
  db_table left;
  db_table right;
  std::vector<size_t> partner;
};

WideTables wide_tables(size_t columns) {
  WideTables w;
  w.left_names = crowded_names('c', columns);
  w.right_names = crowded_names('d', columns);
  for (size_t j = 0; j < columns; ++j) w.partner.push_back((j * 7 + 3) % columns);
  Row left0;
  Row left1;
  Row right0;
  Row right1;
  for (size_t i = 0; i < columns; ++i) {
    left0.push_back(numbered("v", i));
    left1.push_back(numbered("left", i));
    right0.push_back(numbered("v", w.partner[i]));
    right1.push_back(numbered("right", i));
  }
  w.left = make_table(w.left_names, {left0, left1});
  w.right = make_table(w.right_names, {right0, right1});
  return w;
}

struct WideCase {
  const char* label;
  size_t columns;
  size_t conditions;  // cycling through the columns, so repeats come back
};

void PrintTo(const WideCase& c, std::ostream* os) {
  *os << c.label;
}

class WideJoin : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideJoin, ResolvesEveryNameToItsOwnColumn) {
  const WideCase& c = GetParam();
  WideTables w = wide_tables(c.columns);
  std::string cond;
  for (size_t k = 0; k < c.conditions; ++k) {
    const size_t j = k % c.columns;
    if (k > 0) cond += ',';
    cond += w.left_names[w.partner[j]] + "=" + w.right_names[j];
  }
  const TableState left_before = snapshot(w.left);
  const TableState right_before = snapshot(w.right);
  db_table joined = w.left.join(w.right, cond);
  ASSERT_EQ(joined.row_count(), 1u);
  Row expected = w.left.get_row(0);
  const Row right0 = w.right.get_row(0);
  expected.insert(expected.end(), right0.begin(), right0.end());
  EXPECT_EQ(joined.get_row(0), expected);
  EXPECT_EQ(snapshot(w.left), left_before);
  EXPECT_EQ(snapshot(w.right), right_before);

  // One name that is no column of its side makes the join refuse, at the
  // front, in the middle or last: a name that ends in another byte, one
  // byte longer, in another case, or a column of the other side.
  for (const size_t at : {size_t{0}, c.conditions / 2, c.conditions - 1}) {
    for (const bool left_side : {true, false}) {
      std::string bad;
      for (size_t k = 0; k < c.conditions; ++k) {
        const size_t j = k % c.columns;
        std::string l = w.left_names[w.partner[j]];
        std::string r = w.right_names[j];
        if (k == at) {
          std::string& name = left_side ? l : r;
          const std::string& other_side = left_side ? r : l;
          switch (k % 4) {
            case 0:
              name.back() = 'q';
              break;
            case 1:
              name += 'q';
              break;
            case 2:
              name[0] = 'C';
              break;
            default:
              name = other_side;
              break;
          }
        }
        if (k > 0) bad += ',';
        bad += l;
        bad += '=';
        bad += r;
      }
      EXPECT_THROW(w.left.join(w.right, bad), invalid_condition)
          << "bad " << (left_side ? "left" : "right") << " name at " << at;
    }
  }
  EXPECT_EQ(snapshot(w.left), left_before);
  EXPECT_EQ(snapshot(w.right), right_before);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WideJoin,
    ::testing::Values(WideCase{"FewColumnsFewConditions", 6, 4},     // scans
                      WideCase{"FewColumnsManyConditions", 8, 400},  // sorted, repeats
                      WideCase{"ManyColumnsOneEach", 600, 600},
                      WideCase{"ManyColumnsRepeatedConditions", 300, 2000}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return info.param.label; });

// Conditions that repeat another are dropped; conditions that share one
// column with another, on either side, are not.
TEST(WideJoin, OnlyExactRepeatsOfAConditionAreDropped) {
  // Left columns a, b and right columns x, y, each row one of the four pairs
  // of "1" and "2": every condition added to a=x halves the result.
  db_table left = make_table({"a", "b"}, {{"1", "1"}, {"1", "2"}, {"2", "1"}, {"2", "2"}});
  db_table right = make_table({"x", "y"}, {{"1", "1"}, {"1", "2"}, {"2", "1"}, {"2", "2"}});
  struct Case {
    const char* label;
    std::string cond;
    size_t rows;
  };
  auto repeated = [](const std::string& piece, size_t times) {
    std::string s = piece;
    for (size_t i = 1; i < times; ++i) s += "," + piece;
    return s;
  };
  const std::vector<Case> cases = {
      {"a=x alone", "a=x", 8},
      {"a=x repeated below the pairwise limit", repeated("a=x", 10), 8},
      {"a=x repeated above it", repeated("a=x", 4000), 8},
      {"a=x and a=y", "a=x,a=y", 4},
      {"a=x and b=x", "a=x,b=x", 4},
      {"a=x and b=y, repeated", repeated("a=x,b=y", 20), 4},
      {"a=x, a=y and b=x, repeated", repeated("a=x,a=y,b=x", 30), 2},
      {"a=x and b=y repeated, then a=y and b=x", repeated("a=x,b=y", 20) + ",a=y,b=x", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(left.join(right, c.cond).row_count(), c.rows) << c.label;
  }
}

// The shared-name test compares whole names only, on wide tables too.
TEST(WideJoin, SharedNamesAreFoundAnywhereOnWideTables) {
  const std::vector<std::string> mine = crowded_names('c', 500);
  std::vector<std::string> theirs = crowded_names('d', 500);
  // Near misses of each of mine: a prefix, an extension and a case variant.
  for (const size_t i : {size_t{0}, size_t{250}, size_t{499}}) {
    theirs.push_back(mine[i].substr(0, mine[i].size() - 1) + "z");
    theirs.push_back(mine[i] + "z");
    theirs.push_back("C" + mine[i].substr(1));
  }
  db_table a = make_table(mine, {});
  EXPECT_FALSE(a.azonos_nev(make_table(theirs, {})));
  for (const size_t i : {size_t{0}, size_t{250}, size_t{499}}) {
    std::vector<std::string> sharing = theirs;
    sharing.insert(sharing.begin() + static_cast<std::ptrdiff_t>(i), mine[i]);
    db_table b = make_table(sharing, {});
    EXPECT_TRUE(a.azonos_nev(b)) << mine[i];
    EXPECT_TRUE(b.azonos_nev(a)) << mine[i];
    EXPECT_THROW(a.join(b, mine[0] + "=" + theirs[0]), invalid_condition);
  }
}

}  // namespace
