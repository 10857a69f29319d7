// Randomized cross-check of join against a plain nested loop over every
// pair of rows, on many small tables with few distinct values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::escaped;
using dbtable_test::make_table;
using dbtable_test::Row;
using dbtable_test::Rows;
using dbtable_test::snapshot;
using dbtable_test::TableState;

// mt19937's sequence is fixed by the standard; the distributions of
// <random> are not, so numbers are drawn from it directly.
class Dice {
 public:
  explicit Dice(uint32_t seed) : gen_(seed) {}
  size_t below(size_t n) { return static_cast<size_t>(gen_() % n); }
  size_t between(size_t lo, size_t hi) { return lo + below(hi - lo + 1); }

 private:
  std::mt19937 gen_;
};

struct Side {
  std::vector<std::string> names;
  Rows rows;
};

// Values that are empty, repeated, differ only in case or in a high byte,
// or are prefixes of one another.
const std::vector<std::string> kValues = {
    "", "x", "X", "xx", "y", "x ", "\xFF", "tot\xC4\x82\xC5\x82", "tot\xC3\xB3"};

Side random_side(Dice& dice, const std::string& prefix, size_t max_rows, size_t alphabet) {
  Side s;
  const size_t columns = dice.between(1, 4);
  for (size_t c = 0; c < columns; ++c) s.names.push_back(prefix + std::to_string(c));
  const size_t rows = dice.below(4) == 0 ? 0 : dice.between(1, max_rows);
  for (size_t r = 0; r < rows; ++r) {
    Row row;
    for (size_t c = 0; c < columns; ++c) row.push_back(kValues[dice.below(alphabet)]);
    s.rows.push_back(std::move(row));
  }
  return s;
}

// The join as a nested loop: every left row with every right row, in that
// order, keeping the pairs whose cells agree under every condition.
TableState nested_loop_join(const Side& left, const Side& right,
                            const std::vector<std::pair<size_t, size_t>>& conds) {
  TableState out;
  out.names = left.names;
  out.names.insert(out.names.end(), right.names.begin(), right.names.end());
  for (const Row& l : left.rows) {
    for (const Row& r : right.rows) {
      bool match = true;
      for (const auto& [lc, rc] : conds) match = match && l[lc] == r[rc];
      if (!match) continue;
      Row joined = l;
      joined.insert(joined.end(), r.begin(), r.end());
      out.cells.push_back(std::move(joined));
    }
  }
  out.rows = out.cells.size();
  return out;
}

std::string describe(const Side& side) {
  std::ostringstream os;
  for (const std::string& n : side.names) os << n << ' ';
  for (const Row& row : side.rows) {
    os << "\n   ";
    for (const std::string& cell : row) os << ' ' << escaped(cell);
  }
  return os.str();
}

void cross_check(uint32_t seed, int cases, size_t max_rows) {
  Dice dice(seed);
  // How many cases had rows on both sides, and how many of those had a
  // result row, so that a generator gone flat cannot pass unnoticed.
  int both_sides_rows = 0;
  int with_result = 0;
  const size_t sorted_before = dbtable_test::sorted_joins();
  for (int i = 0; i < cases; ++i) {
    // Two to all of the values, so that small alphabets give many matches.
    const size_t alphabet = dice.between(2, kValues.size());
    const Side left = random_side(dice, "l", max_rows, alphabet);
    const Side right = random_side(dice, "r", max_rows, alphabet);
    std::vector<std::pair<size_t, size_t>> conds;
    std::string cond;
    const size_t n = dice.between(1, 3);
    for (size_t k = 0; k < n; ++k) {
      // Columns are drawn with repetition: conditions may repeat, and one
      // column may stand in several of them.
      const size_t lc = dice.below(left.names.size());
      const size_t rc = dice.below(right.names.size());
      conds.emplace_back(lc, rc);
      if (k > 0) cond += ',';
      cond += left.names[lc] + '=' + right.names[rc];
    }

    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << " case " << i << ", condition \"" << cond
                 << "\"\n  left: " << describe(left) << "\n  right: " << describe(right));
    db_table l = make_table(left.names, left.rows);
    db_table r = make_table(right.names, right.rows);
    const TableState l_before = snapshot(l);
    const TableState r_before = snapshot(r);
    db_table result = l.join(r, cond);
    ASSERT_EQ(snapshot(result), nested_loop_join(left, right, conds));
    ASSERT_EQ(snapshot(l), l_before);
    ASSERT_EQ(snapshot(r), r_before);
    if (!left.rows.empty() && !right.rows.empty()) ++both_sides_rows;
    if (result.row_count() > 0) ++with_result;
  }
  EXPECT_GT(both_sides_rows, cases / 3);
  EXPECT_GT(with_result, cases / 5);
  EXPECT_LT(with_result, both_sides_rows);
#ifdef DBTABLE_WEAK_HASH
  // Every key collides: all but the joins of a single key finish by
  // sorting, so the nested loop checks that way too.
  EXPECT_GT(dbtable_test::sorted_joins() - sorted_before, static_cast<size_t>(both_sides_rows) / 2);
#else
  (void)sorted_before;
#endif
}

TEST(JoinRandom, SmallTablesMatchTheNestedLoop) {
  cross_check(20261231u, 3000, 6);
}

// Larger tables fill the join's index more densely and chain many rows
// under one key.
TEST(JoinRandom, MediumTablesMatchTheNestedLoop) {
  cross_check(7u, 150, 60);
}

}  // namespace
