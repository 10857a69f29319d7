/*
 * Checks an equality join whose keys repeat on both sides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database.h"

namespace {

TEST(Join, PairsEveryMatchingRowInLeftThenRightOrder) {
  db_table a;
  a.add_column("a1");
  a.add_column("a2");
  for (const auto& row :
       std::vector<std::vector<std::string>>{{"x", "1"}, {"y", "2"}, {"x", "3"}}) {
    a.add_row2(row);
  }
  db_table b;
  b.add_column("b1");
  for (const char* v : {"x", "z", "x"}) b.add_row2({v});
  db_table c = a.join(b, "a1=b1");
  // Two left x rows times two right ones; y and z match nothing.
  ASSERT_EQ(c.row_count(), 4u);
  EXPECT_EQ(c.get_row(0), (std::vector<std::string>{"x", "1", "x"}));
  // a2 tells the left x rows apart: 1, 1, 3, 3 is left order.
  EXPECT_EQ(c.get("a2", 1), "1");
  EXPECT_EQ(c.get("a2", 2), "3");
  EXPECT_EQ(c.get("a2", 3), "3");
  // The join must leave its right operand intact.
  EXPECT_EQ(b.row_count(), 3u);
  EXPECT_EQ(b.get("b1", 2), "x");
}

}  // namespace
