// Allocation-failure sweep: every mutating operation is run again and again
// with its first, second, third... allocation failing, until it runs
// through. After every std::bad_alloc the tables must be exactly as before;
// the run that succeeds must give the same result as an undisturbed run.
//
// This file replaces the global operator new, so it is built as a test
// executable of its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

// Allocations still allowed before one fails; negative: none fails.
long long g_allocations_left = -1;

void* allocate(std::size_t n) {
  if (g_allocations_left == 0) {
    g_allocations_left = -1;  // fail this one allocation only
    throw std::bad_alloc();
  }
  if (g_allocations_left > 0) --g_allocations_left;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}

namespace {

using dbtable_test::make_table;
using dbtable_test::Row;
using dbtable_test::Rows;
using dbtable_test::snapshot;
using dbtable_test::TableState;

// Makes the n-th allocation from now on fail, while in scope.
class FailingAllocation {
 public:
  explicit FailingAllocation(long long n) { g_allocations_left = n; }
  ~FailingAllocation() { g_allocations_left = -1; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

// The operation under test: it may change `left`, may read `right`, and
// may leave a table it built in `result`.
using Operation = std::function<void(db_table& left, db_table& right, std::optional<db_table>&)>;

struct Sweep {
  const char* label;
  std::function<db_table()> make_left;
  std::function<db_table()> make_right;
  Operation op;
};

void PrintTo(const Sweep& c, std::ostream* os) {
  *os << c.label;
}

// Appends a row of distinct values. Damage that a snapshot cannot see, such
// as a column left one cell longer than the others, shows in the cells of
// this row.
void append_marker_row(db_table& t) {
  Row row;
  for (size_t c = 0; c < t.column_names().size(); ++c) row.push_back("m" + std::to_string(c));
  t.add_row2(row);
}

void run_sweep(const Sweep& s) {
  SCOPED_TRACE(s.label);
  // The undisturbed run, for comparison.
  db_table ref_left = s.make_left();
  db_table ref_right = s.make_right();
  std::optional<db_table> ref_result;
  s.op(ref_left, ref_right, ref_result);
  append_marker_row(ref_left);
  const TableState want_left = snapshot(ref_left);
  const TableState want_right = snapshot(ref_right);
  std::optional<TableState> want_result;
  if (ref_result) want_result = snapshot(*ref_result);

  int failures = 0;
  for (long long n = 0;; ++n) {
    db_table left = s.make_left();
    db_table right = s.make_right();
    const TableState left_before = snapshot(left);
    const TableState right_before = snapshot(right);
    std::optional<db_table> result;
    bool threw = false;
    {
      FailingAllocation fail(n);
      try {
        s.op(left, right, result);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    if (threw) {
      ++failures;
      ASSERT_EQ(snapshot(left), left_before) << "after allocation " << n << " failed";
      ASSERT_EQ(snapshot(right), right_before) << "after allocation " << n << " failed";
      ASSERT_LT(n, 100000) << "the operation never ran through";
      // The table must also work on exactly as before: the same operation,
      // now undisturbed, gives the undisturbed result.
      result.reset();
      s.op(left, right, result);
    }
    append_marker_row(left);
    EXPECT_EQ(snapshot(left), want_left) << "allocation " << n;
    EXPECT_EQ(snapshot(right), want_right) << "allocation " << n;
    ASSERT_EQ(result.has_value(), want_result.has_value());
    if (result) {
      EXPECT_EQ(snapshot(*result), *want_result) << "allocation " << n;
    }
    if (!threw) break;
  }
  // Every operation here allocates; a sweep that never failed tested nothing.
  EXPECT_GT(failures, 0);
}

// Sixteen rows leave every column at a full capacity, so that the next row
// has to grow every column; long cells do not fit a short-string buffer.
db_table wide_table() {
  Rows rows;
  for (int r = 0; r < 16; ++r) {
    rows.push_back({"left-row-" + std::to_string(r) + "-with-a-long-cell", std::to_string(r % 3),
                    std::string(40, static_cast<char>('a' + r % 5))});
  }
  return make_table({"a", "k", "c"}, rows);
}

db_table right_table() {
  Rows rows;
  for (int r = 0; r < 10; ++r) {
    rows.push_back({std::to_string(r % 4), "right-row-" + std::to_string(r) + "-with-a-long-cell"});
  }
  return make_table({"j", "w"}, rows);
}

db_table no_table() {
  return {};
}

const std::string kLong(100, 'v');

class AllocationFailure : public testing::TestWithParam<Sweep> {};

TEST_P(AllocationFailure, LeavesEveryTableAsItWas) {
  run_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AllocationFailure,
    testing::Values(
        Sweep{"add_column", wide_table, no_table,
              [](db_table& t, db_table&, std::optional<db_table>&) { t.add_column("d"); }},
        Sweep{"add_row", wide_table, no_table,
              [](db_table& t, db_table&, std::optional<db_table>&) { t.add_row(); }},
        Sweep{"add_column_to_rows_without_columns",
              [] {
                db_table t;
                for (int r = 0; r < 5; ++r) t.add_row();
                return t;
              },
              no_table,
              [](db_table& t, db_table&, std::optional<db_table>&) { t.add_column("late"); }},
        Sweep{"set", wide_table, no_table,
              [](db_table& t, db_table&, std::optional<db_table>&) { t.set("c", 7, kLong); }},
        Sweep{"add_row2", wide_table, no_table,
              [](db_table& t, db_table&, std::optional<db_table>&) {
                t.add_row2({kLong, "1", kLong + "x"});
              }},
        Sweep{"join", wide_table, right_table,
              [](db_table& l, db_table& r, std::optional<db_table>& out) {
                out.emplace(l.join(r, "k=j"));
              }},
        Sweep{"join_two_conditions", wide_table, right_table,
              [](db_table& l, db_table& r, std::optional<db_table>& out) {
                out.emplace(l.join(r, "k=j,k=j"));
              }},
        Sweep{"copy", wide_table, no_table,
              [](db_table& t, db_table&, std::optional<db_table>& out) { out.emplace(t); }}),
    [](const testing::TestParamInfo<Sweep>& info) { return info.param.label; });

}  // namespace
