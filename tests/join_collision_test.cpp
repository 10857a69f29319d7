// The join's worst case: keys made to collide in its index, against the
// library built with a fixed hash seed (DBTABLE_TEST_HASH_SEED) and a count
// of the joins that gave up the index and finished by sorting
// (DBTABLE_TEST_FALLBACK_COUNTER). Each layout of colliding keys must reach
// the sorting, keys of the same length that do not collide must not, and
// either way the result must be the plain definition's, row for row.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cell_hash.h"
#include "colliding_keys.h"
#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::CollidingCells;
using dbtable_test::make_table;
using dbtable_test::Row;
using dbtable_test::Rows;
using dbtable_test::snapshot;
using dbtable_test::sorted_joins;
using dbtable_test::TableState;

constexpr uint64_t kSeed = DBTABLE_TEST_HASH_SEED;

// Where the distinct right keys' hashes put them.
enum class Layout {
  kOneSlot,        // all share one home slot: insertions walk ever further
  kRun,            // consecutive home slots: no insertion walks, but one run
                   // of occupied slots that a lookup of an absent key walks
  kClusters,       // groups of 200 share a home slot: every walk is short,
                   // but together they are long
  kOtherSeed,      // made to share a home slot under another seed (the seed
                   // 0 of the hash as it stood): spread out under this one
  kTwoConditions,  // a few long first cells sharing their first 8 bytes, and
                   // second cells that put every pair in one home slot
};

struct Shape {
  const char* label;
  Layout layout;
  size_t keys;  // distinct right keys
  bool collides;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.label;
}

constexpr size_t kClusterSize = 200;
constexpr size_t kClusterSpacing = 400;

uint32_t home_of(Layout layout, size_t key) {
  switch (layout) {
    case Layout::kRun:
      return static_cast<uint32_t>(key);
    case Layout::kClusters:
      return static_cast<uint32_t>(key / kClusterSize * kClusterSpacing);
    default:
      return 0;
  }
}

struct Tables {
  Rows left;   // k1, k2, q
  Rows right;  // j1, j2, p
  std::string cond;
};

// Right rows: every distinct key once, every fifth one three times, in a
// shuffled order. Left rows: as many, each asking for a random right key,
// or for one of its cells paired with a cell that no right key has, or for
// a key that collides with the right keys without being one of them.
Tables make_tables(const Shape& s) {
  std::mt19937_64 rng(s.keys);
  const std::vector<std::string> firsts = {"shared-8bytes-then-a", "shared-8bytes-then-b",
                                           "shared-8bytes"};
  std::vector<CollidingCells> cells;
  if (s.layout == Layout::kTwoConditions) {
    for (const std::string& f : firsts) cells.emplace_back(dbtable_internal::hash_cell(f, kSeed));
  } else {
    cells.emplace_back(s.layout == Layout::kOtherSeed ? 0 : kSeed);
  }
  // A new key, the `i`-th of the layout; an absent key's lookup starts
  // where the layout's walks are longest, at the first home slot of a run
  // or a cluster.
  auto make_key = [&](size_t i, bool absent) -> std::pair<std::string, std::string> {
    if (s.layout == Layout::kTwoConditions) {
      return {firsts[i % firsts.size()], cells[i % firsts.size()].next(0)};
    }
    const uint32_t home = home_of(s.layout, absent ? i % s.keys / kClusterSize * kClusterSize : i);
    return {cells[0].next(home), "x"};
  };

  std::vector<std::pair<std::string, std::string>> keys;
  for (size_t i = 0; i < s.keys; ++i) keys.push_back(make_key(i, false));
  Tables t;
  t.cond = s.layout == Layout::kTwoConditions ? "k1=j1,k2=j2" : "k1=j1";
  for (size_t i = 0; i < s.keys; ++i) {
    for (size_t copy = 0; copy < (i % 5 == 0 ? 3u : 1u); ++copy) {
      t.right.push_back({keys[i].first, keys[i].second, ""});
    }
  }
  for (size_t r = t.right.size(); r > 1; --r) std::swap(t.right[r - 1], t.right[rng() % r]);
  for (size_t r = 0; r < t.right.size(); ++r) {
    t.right[r][2] = "right-row-" + std::to_string(r) + "-longer-than-a-small-string";
  }
  for (size_t r = 0; r < s.keys; ++r) {
    const auto& [first, second] = keys[rng() % keys.size()];
    switch (rng() % 4) {
      case 0: {  // a collision, but not a key of the right table
        const auto [absent_first, absent_second] = make_key(rng() % s.keys, true);
        t.left.push_back({absent_first, absent_second, ""});
        break;
      }
      case 1:  // the first cell of one key with the second of another
        t.left.push_back({firsts[r % firsts.size()], second, ""});
        break;
      default:
        t.left.push_back({first, second, ""});
        break;
    }
    t.left.back()[2] = "left-row-" + std::to_string(r);
  }
  return t;
}

// The join by its definition: for each left row in order, the right rows
// with equal cells under every condition, in ascending order.
TableState expected_join(const Tables& t, bool two_conditions) {
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> rows_of_key;
  for (size_t r = 0; r < t.right.size(); ++r) {
    rows_of_key[{t.right[r][0], two_conditions ? t.right[r][1] : ""}].push_back(r);
  }
  TableState out;
  out.names = {"k1", "k2", "q", "j1", "j2", "p"};
  for (const Row& l : t.left) {
    const auto it = rows_of_key.find({l[0], two_conditions ? l[1] : ""});
    if (it == rows_of_key.end()) continue;
    for (const size_t r : it->second) {
      Row joined = l;
      joined.insert(joined.end(), t.right[r].begin(), t.right[r].end());
      out.cells.push_back(std::move(joined));
    }
  }
  out.rows = out.cells.size();
  return out;
}

class CollidingKeys : public ::testing::TestWithParam<Shape> {};

TEST_P(CollidingKeys, GiveTheDefinedResultWhicheverWayTheJoinGoes) {
  const Shape& s = GetParam();
  const Tables t = make_tables(s);
  db_table left = make_table({"k1", "k2", "q"}, t.left);
  db_table right = make_table({"j1", "j2", "p"}, t.right);
  const TableState left_before = snapshot(left);
  const TableState right_before = snapshot(right);

  const size_t sorted_before = sorted_joins();
  db_table joined = left.join(right, t.cond);
  const size_t sorted = sorted_joins() - sorted_before;

  const TableState expected = expected_join(t, s.layout == Layout::kTwoConditions);
  EXPECT_GT(expected.rows, s.keys / 2);  // the generator gives matches
  EXPECT_EQ(snapshot(joined), expected);
  EXPECT_EQ(snapshot(left), left_before);
  EXPECT_EQ(snapshot(right), right_before);
#ifdef DBTABLE_WEAK_HASH
  EXPECT_EQ(sorted, 1u) << "every key collides under the weak hash";
#else
  EXPECT_EQ(sorted, s.collides ? 1u : 0u);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CollidingKeys,
    ::testing::Values(Shape{"OneHomeSlot", Layout::kOneSlot, 3000, true},
                      Shape{"OneLongRunThenLookupsOfAbsentKeys", Layout::kRun, 600, true},
                      Shape{"ManyShortWalks", Layout::kClusters, 40 * kClusterSize, true},
                      Shape{"TwoConditionsSharingPrefixes", Layout::kTwoConditions, 2000, true},
                      Shape{"CraftedForAnotherSeed", Layout::kOtherSeed, 5000, false}),
    [](const ::testing::TestParamInfo<Shape>& info) { return info.param.label; });

// The crafting itself: the cells have the wanted hashes, so the layouts
// above are what they claim to be.
TEST(CollidingCells, HaveTheChosenLowBitsAndNoNul) {
  for (const uint64_t seed : {kSeed, uint64_t{0}}) {
    CollidingCells cells(seed);
    std::map<std::string, int> seen;
    for (uint32_t i = 0; i < 2000; ++i) {
      const std::string cell = cells.next(i % 3 == 0 ? 0 : i);
      ASSERT_EQ(cell.size(), 8u);
      EXPECT_EQ(cell.find('\0'), std::string::npos);
      EXPECT_EQ(static_cast<uint32_t>(dbtable_internal::hash_cell(cell, seed)), i % 3 == 0 ? 0 : i);
      EXPECT_EQ(++seen[cell], 1) << "a cell handed out twice";
    }
  }
}

}  // namespace
