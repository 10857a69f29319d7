// The join's internal fast paths against a plain nested-loop oracle: lookups
// in batches (tables of sizes around the batch width), keys with one row and
// with many, right cells moved out on their last use, and cells of every
// length from empty to longer than two machine words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

db_table make_table(const std::vector<std::string>& names, const Rows& rows) {
  db_table t;
  for (const std::string& name : names) t.add_column(name);
  for (const auto& row : rows) t.add_row2(row);
  return t;
}

Rows rows_of(db_table& t) {
  Rows out;
  for (size_t r = 0; r < t.row_count(); ++r) out.push_back(t.get_row(r));
  return out;
}

// Every matching pair in left-row order, then right-row order.
Rows nested_loop(const Rows& left, const Rows& right,
                 const std::vector<std::pair<size_t, size_t>>& on) {
  Rows out;
  for (const auto& l : left) {
    for (const auto& r : right) {
      bool match = true;
      for (const auto& c : on) match = match && l[c.first] == r[c.second];
      if (!match) continue;
      std::vector<std::string> row = l;
      row.insert(row.end(), r.begin(), r.end());
      out.push_back(std::move(row));
    }
  }
  return out;
}

uint64_t next(uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state >> 33;
}

struct Shape {
  const char* label;
  size_t left_rows;
  size_t right_rows;
  size_t distinct;    // distinct key values per key column
  size_t conditions;  // 1 or 2
  size_t max_length;  // cells are 0 to max_length bytes long
};

class JoinFastPaths : public ::testing::TestWithParam<Shape> {};

TEST_P(JoinFastPaths, MatchesNestedLoopRowForRow) {
  const Shape& s = GetParam();
  uint64_t state = 12345 + s.left_rows * 31 + s.right_rows;
  // Key values of assorted lengths that differ in a single byte, at the
  // front, the middle or the end, so every part of a cell must count.
  std::vector<std::string> values;
  for (size_t v = 0; v < s.distinct; ++v) {
    std::string cell(next(state) % (s.max_length + 1), 'k');
    if (!cell.empty()) cell[next(state) % cell.size()] = static_cast<char>('a' + v % 26);
    if (cell.size() > 1) cell[0] = static_cast<char>('A' + (v / 26) % 26);
    values.push_back(cell);
  }
  auto table_rows = [&](size_t rows, const char* payload) {
    Rows out;
    for (size_t r = 0; r < rows; ++r) {
      out.push_back({values[next(state) % values.size()], values[next(state) % values.size()],
                     payload + std::to_string(r) + std::string(r % 19, 'p')});
    }
    return out;
  };
  const Rows left = table_rows(s.left_rows, "L");
  const Rows right = table_rows(s.right_rows, "R");
  std::vector<std::pair<size_t, size_t>> on = {{0, 1}};
  std::string cond = "a0=b1";
  if (s.conditions == 2) {
    on.emplace_back(1, 0);
    cond += ",a1=b0";
  }
  db_table l = make_table({"a0", "a1", "a2"}, left);
  db_table r = make_table({"b0", "b1", "b2"}, right);
  db_table joined = l.join(r, cond);
  EXPECT_EQ(rows_of(joined), nested_loop(left, right, on));
  // Neither input changed, although right cells are moved out of the
  // join's own copy.
  EXPECT_EQ(rows_of(l), left);
  EXPECT_EQ(rows_of(r), right);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, JoinFastPaths,
    ::testing::Values(Shape{"one_row_each", 1, 1, 1, 1, 3}, Shape{"below_batch", 15, 15, 4, 1, 20},
                      Shape{"batch_width", 16, 16, 8, 1, 20},
                      Shape{"above_batch", 17, 33, 8, 1, 20},
                      Shape{"many_batches_unique", 200, 200, 400, 1, 24},
                      Shape{"many_batches_hot", 150, 170, 3, 1, 24},
                      Shape{"two_conditions", 120, 90, 5, 2, 12},
                      Shape{"short_cells", 100, 100, 30, 1, 3},
                      Shape{"empty_right", 40, 0, 4, 1, 10}, Shape{"empty_left", 0, 40, 4, 1, 10}),
    [](const ::testing::TestParamInfo<Shape>& info) { return info.param.label; });

// A right row shared by several left rows gives each of them its cells; the
// last of them receives the cells the join moves out of its copy.
TEST(JoinFastPaths, SharedRightRowReachesEveryLeftRow) {
  const std::string long_cell(40, 'z');  // longer than any inline string
  db_table l = make_table({"k", "x"}, {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"a", "4"}});
  db_table r = make_table({"j", "y"}, {{"a", long_cell}, {"c", "no"}, {"a", "short"}});
  db_table joined = l.join(r, "k=j");
  EXPECT_EQ(rows_of(joined), (Rows{{"a", "1", "a", long_cell},
                                   {"a", "1", "a", "short"},
                                   {"a", "3", "a", long_cell},
                                   {"a", "3", "a", "short"},
                                   {"a", "4", "a", long_cell},
                                   {"a", "4", "a", "short"}}));
}

// Cells of every length up to three words, equal but for one byte, land in
// the hash table's neighbourhoods of one another: only equal cells pair.
TEST(JoinFastPaths, CellsDifferingInOneByteOfAnyLengthDoNotMatch) {
  Rows left;
  Rows right;
  for (size_t length = 1; length <= 24; ++length) {
    for (size_t pos = 0; pos < length; ++pos) {
      std::string a(length, 'q');
      std::string b = a;
      b[pos] = 'r';
      left.push_back({a, std::to_string(length) + "_" + std::to_string(pos)});
      right.push_back({b, "x"});
    }
  }
  db_table l = make_table({"k", "n"}, left);
  db_table r = make_table({"j", "m"}, right);
  db_table joined = l.join(r, "k=j");
  EXPECT_EQ(rows_of(joined), nested_loop(left, right, {{0, 0}}));
}

// Column lookup compares names exactly, whatever byte they differ in.
TEST(ColumnLookup, NamesOfOneLengthDifferingAnywhere) {
  db_table t;
  for (const char* name : {"abc1", "abc2", "1bc1", "a1c1", "ab"}) t.add_column(name);
  struct Case {
    const char* name;
    int position;
  };
  const std::vector<Case> cases = {{"abc1", 0}, {"abc2", 1}, {"1bc1", 2}, {"a1c1", 3}, {"ab", 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.get_column_id(c.name), c.position) << c.name;
  }
  for (const char* missing : {"abc3", "xbc1", "abc", "abc12", "Abc1", ""}) {
    EXPECT_FALSE(t.exist_column(missing)) << missing;
    EXPECT_THROW(t.get_column_id(missing), invalid_column_name) << missing;
  }
}

}  // namespace

namespace {

// The NUL test reads cells a word at a time: a NUL is found at every
// position of every length, and bytes next to zero in value (0x01, 0x80,
// 0xFF) are never taken for one.
TEST(CellValueRule, NulFoundAtEveryPositionOfEveryLength) {
  db_table t;
  t.add_column("c");
  t.add_row();
  for (size_t length = 1; length <= 70; ++length) {
    for (const char filler : {'a', '\x01', '\x80', '\xff'}) {
      const std::string clean(length, filler);
      EXPECT_TRUE(t.value_is_valid(clean)) << length;
      t.set("c", 0, clean);
      EXPECT_EQ(t.get("c", 0), clean);
      for (size_t pos = 0; pos < length; ++pos) {
        std::string bad = clean;
        bad[pos] = '\0';
        EXPECT_FALSE(t.value_is_valid(bad)) << length << " at " << pos;
        EXPECT_THROW(t.set("c", 0, bad), invalid_value) << length << " at " << pos;
        EXPECT_THROW(t.add_row2({bad}), invalid_value) << length << " at " << pos;
      }
      EXPECT_EQ(t.get("c", 0), clean);
      EXPECT_EQ(t.row_count(), 1u);
    }
  }
}

}  // namespace
