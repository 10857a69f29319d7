// Allocation-failure sweep. This binary replaces the global operator new and
// delete (every form) with counting versions that, when armed, fail the k-th
// allocation. Every mutating operation of db_table is run with k = 1, 2, ...
// until it gets through without reaching the k-th allocation; after every
// failure the table must be exactly as it was, the inputs of a join must be
// unchanged, and a retry must succeed. The same counter, armed beyond reach,
// shows that a join moves cells out of its copy of the right table.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database.h"
#include "table_test_support.h"

namespace {

using dbtable_test::snapshot;
using dbtable_test::TableState;

// Allocation counter. `fail_at` == 0 means disarmed.
size_t g_allocations = 0;
size_t g_fail_at = 0;
bool g_reached = false;

// True if this allocation is the one to fail.
bool should_fail() {
  if (g_fail_at == 0) return false;
  if (++g_allocations != g_fail_at) return false;
  g_reached = true;
  return true;
}

void* allocate(std::size_t size) {
  if (should_fail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (should_fail()) return nullptr;
  const auto a = static_cast<std::size_t>(align);
  void* p = nullptr;
  if (posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size == 0 ? 1 : size) != 0) {
    return nullptr;
  }
  return p;
}

// Frees through a call the optimiser does not inline, so that g++ does not
// mistake the replaced operator delete's free() for a mismatched one.
[[gnu::noinline]] void release(void* p) noexcept {
  std::free(p);
}

void arm(size_t k) {
  g_allocations = 0;
  g_reached = false;
  g_fail_at = k;
}

// Disarms and tells whether the armed allocation was reached.
bool disarm() {
  g_fail_at = 0;
  return g_reached;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = allocate_aligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = allocate_aligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align,
                   const std::nothrow_t& /*tag*/) noexcept {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align,
                     const std::nothrow_t& /*tag*/) noexcept {
  return allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t /*align*/) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t /*align*/) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t /*size*/, std::align_val_t /*align*/) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t /*align*/, const std::nothrow_t& /*tag*/) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t /*align*/,
                       const std::nothrow_t& /*tag*/) noexcept {
  release(p);
}

namespace {

size_t g_total_failure_points = 0;

// A half-done append can leave one column a cell longer than the row count,
// which reads and snapshots do not show. Appending a row of distinct values
// to a copy and reading it back does: a longer column returns its stray
// cell instead.
void expect_rows_aligned(const db_table& t, const char* label) {
  db_table probe(t);
  std::vector<std::string> row;
  for (size_t c = 0; c < probe.column_names().size(); ++c)
    row.push_back("probe" + std::to_string(c));
  probe.add_row2(row);
  EXPECT_EQ(probe.get_row(probe.row_count() - 1), row) << label << ": columns out of step";
}

// Long enough that every copy of a cell allocates.
std::string cell(size_t r, size_t c) {
  return "cell-" + std::to_string(r) + "-" + std::to_string(c) + "-beyond-the-small-buffer";
}

// A table with `early` columns added before its `rows` rows and `late`
// columns added after them, so that some columns have spare capacity and
// others are full.
db_table mixed_table(size_t early, size_t rows, size_t late) {
  db_table t;
  for (size_t c = 0; c < early; ++c) t.add_column("early" + std::to_string(c));
  for (size_t r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (size_t c = 0; c < early; ++c) row.push_back(cell(r, c));
    t.add_row2(row);
  }
  for (size_t c = 0; c < late; ++c) {
    const std::string name = "late" + std::to_string(c);
    t.add_column(name);
    for (size_t r = 0; r < rows; r += 2) t.set(name, r, cell(r, early + c));
  }
  return t;
}

// Runs `op` on a fresh state from `make` with the k-th allocation failing,
// for k = 1, 2, ... until `op` no longer reaches the k-th allocation.
// After each injected failure `unchanged` checks the state, `op` is retried
// without failures and `done` checks the outcome. Returns the number of
// failure points.
template <class Make, class Op, class Unchanged, class Done>
size_t sweep(const char* label, Make make, Op op, Unchanged unchanged, Done done) {
  size_t points = 0;
  for (size_t k = 1;; ++k) {
    auto state = make();
    bool threw = false;
    arm(k);
    try {
      op(state);
    } catch (const std::bad_alloc&) {
      threw = true;
    } catch (...) {
      disarm();
      ADD_FAILURE() << label << ": failure " << k << " raised another exception";
      return points;
    }
    const bool reached = disarm();
    if (!reached) {
      EXPECT_FALSE(threw) << label;
      done(state);
      break;
    }
    ++points;
    if (threw) {
      unchanged(state);
      op(state);  // the retry must succeed
    }
    done(state);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << label << ": at failure point " << k;
      return points;
    }
  }
  std::cout << "[  SWEEP   ] " << label << ": " << points << " failure points survived\n";
  g_total_failure_points += points;
  return points;
}

// A sweep over an operation on one table built by `make` (built afresh each
// time, not copied, so that its columns keep their spare capacity): the
// table must equal `before` after a failure and `after` once the operation
// succeeded.
template <class Make, class Op>
size_t sweep_table(const char* label, Make make, Op op) {
  db_table probe = make();
  const TableState before = snapshot(probe);
  op(probe);
  const TableState after = snapshot(probe);
  return sweep(
      label, make, op,
      [&](db_table& t) {
        EXPECT_EQ(snapshot(t) == before, true) << label << ": table changed";
        expect_rows_aligned(t, label);
      },
      [&](db_table& t) { EXPECT_EQ(snapshot(t) == after, true) << label << ": wrong result"; });
}

TEST(AllocationFailure, AddColumnOnATableWithRows) {
  EXPECT_GT(sweep_table(
                "add_column", [] { return mixed_table(3, 20, 1); },
                [](db_table& t) { t.add_column("anewcolumnwithalongname"); }),
            0u);
}

TEST(AllocationFailure, AddColumnToRowsWithoutColumns) {
  EXPECT_GT(sweep_table(
                "add_column, rows without columns",
                [] {
                  db_table t;
                  for (int r = 0; r < 5; ++r) t.add_row();
                  return t;
                },
                [](db_table& t) { t.add_column("late"); }),
            0u);
}

TEST(AllocationFailure, AddRowWithFullAndSpareColumns) {
  // 16 rows fill the early columns' capacity exactly; 17 leave them spare
  // room while the late columns are full.
  EXPECT_GT(sweep_table(
                "add_row, 16 rows", [] { return mixed_table(3, 16, 3); },
                [](db_table& t) { t.add_row(); }),
            0u);
  EXPECT_GT(sweep_table(
                "add_row, 17 rows", [] { return mixed_table(3, 17, 3); },
                [](db_table& t) { t.add_row(); }),
            0u);
}

TEST(AllocationFailure, Set) {
  EXPECT_GT(sweep_table(
                "set", [] { return mixed_table(3, 10, 2); },
                [](db_table& t) { t.set("late1", 7, cell(99, 99)); }),
            0u);
}

TEST(AllocationFailure, AddRow2) {
  auto op = [](db_table& t) {
    std::vector<std::string> row;
    for (size_t c = 0; c < 6; ++c) row.push_back(cell(50, c));
    t.add_row2(row);
  };
  EXPECT_GT(sweep_table(
                "add_row2, 16 rows", [] { return mixed_table(3, 16, 3); }, op),
            0u);
  EXPECT_GT(sweep_table(
                "add_row2, 17 rows", [] { return mixed_table(3, 17, 3); }, op),
            0u);
}

struct JoinState {
  db_table left;
  db_table right;
  std::optional<db_table> result;
};

TEST(AllocationFailure, JoinLeavesBothInputsUnchanged) {
  db_table left;
  left.add_column("k");
  left.add_column("v");
  db_table right;
  right.add_column("rk");
  right.add_column("rv");
  for (size_t r = 0; r < 12; ++r) {
    left.add_row2({cell(r % 4, 0), cell(r, 1)});
    right.add_row2({cell(r % 3, 0), cell(r, 2)});
  }
  JoinState probe{left, right, std::nullopt};
  const TableState left_before = snapshot(probe.left);
  const TableState right_before = snapshot(probe.right);
  auto op = [](JoinState& s) { s.result.emplace(s.left.join(s.right, "k=rk,k=rk")); };
  op(probe);
  const TableState joined = snapshot(*probe.result);
  ASSERT_EQ(joined.rows, 36u);  // keys 0, 1 and 2: 3 left rows x 4 right rows each

  auto inputs_unchanged = [&](JoinState& s) {
    EXPECT_EQ(snapshot(s.left) == left_before, true) << "left table changed";
    EXPECT_EQ(snapshot(s.right) == right_before, true) << "right table changed";
  };
  const size_t points = sweep(
      "join",
      [&] {
        return JoinState{left, right, std::nullopt};
      },
      op,
      [&](JoinState& s) {
        inputs_unchanged(s);
        EXPECT_FALSE(s.result.has_value());
      },
      [&](JoinState& s) {
        inputs_unchanged(s);
        ASSERT_TRUE(s.result.has_value());
        EXPECT_EQ(snapshot(*s.result) == joined, true) << "wrong join result";
      });
  EXPECT_GT(points, 0u);
}

// Allocations made while `f` runs: the counter is armed at a failure point
// that is never reached.
template <class F>
size_t allocations_of(F&& f) {
  arm(std::numeric_limits<size_t>::max());
  std::forward<F>(f)();
  const size_t n = g_allocations;
  disarm();
  return n;
}

// The join's right table is its own copy, so each right cell is moved into
// the result on its last use and copied only on the uses before. Counted in
// allocations, with cells too long for the small-string buffer: a join that
// copied every cell would make 2 allocations more per matched right row
// (600 here), one that moved on a first use would make fewer than the
// copies it owes.
TEST(JoinMoves, RightCellsMoveOutOfTheCopyOnTheirLastUse) {
  auto key = [](size_t i) { return "key-" + std::to_string(i) + "-beyond-the-small-buffer"; };
  db_table left;
  left.add_column("k");
  left.add_column("v");
  db_table right;
  right.add_column("rk");
  right.add_column("rv");
  // Keys 0 to 249 on the right, 200 to 249 on two rows each; keys 0 to 49
  // asked for by three left rows each, the others by one.
  for (size_t i = 0; i < 250; ++i) {
    for (size_t copy = 0; copy < (i >= 200 ? 2u : 1u); ++copy)
      right.add_row2({key(i), cell(i, copy)});
    left.add_row2({key(i), cell(i, 7)});
  }
  for (size_t i = 0; i < 100; ++i) left.add_row2({key(i % 50), cell(i, 8)});
  const size_t result_rows = 150 + 150 + 100;
  const size_t copied_right_cells = size_t{50} * 2 * 2;  // keys 0 to 49: 2 uses before the last

  const size_t copy = allocations_of([&] {
    db_table c(right);
    EXPECT_EQ(c.row_count(), 300u);
  });
  std::optional<db_table> joined;
  const size_t sorted_before = dbtable_test::sorted_joins();
  const size_t join = allocations_of([&] { joined.emplace(left.join(right, "k=rk")); });
  ASSERT_EQ(joined->row_count(), result_rows);
  // The by-value copy, the left cells (copied always) and the right cells
  // owed as copies; then no more than a few dozen arrays and vectors.
  const size_t cells = copy + 2 * result_rows + copied_right_cells;
  EXPECT_GE(join, cells);
  EXPECT_LE(join, cells + 64);
#ifdef DBTABLE_WEAK_HASH
  EXPECT_EQ(dbtable_test::sorted_joins() - sorted_before, 1u);
#else
  (void)sorted_before;
#endif
}

struct CopyState {
  db_table source;
  db_table target;
};

TEST(AllocationFailure, CopyAndAssignmentOfACopy) {
  const db_table source = mixed_table(3, 9, 2);
  db_table probe(source);
  const TableState source_before = snapshot(probe);
  db_table old_target = mixed_table(1, 2, 0);
  const TableState target_before = snapshot(old_target);

  std::optional<db_table> copied;
  const size_t construct = sweep(
      "copy construction", [&] { return std::optional<db_table>(); },
      [&](std::optional<db_table>& out) { out.emplace(source); },
      [&](std::optional<db_table>& out) { EXPECT_FALSE(out.has_value()); },
      [&](std::optional<db_table>& out) {
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(snapshot(*out) == source_before, true) << "copy differs from its source";
      });
  EXPECT_GT(construct, 0u);

  const size_t assign = sweep(
      "assignment of a copy",
      [&] {
        return CopyState{source, old_target};
      },
      [](CopyState& s) { s.target = db_table(s.source); },
      [&](CopyState& s) {
        EXPECT_EQ(snapshot(s.source) == source_before, true) << "source changed";
        EXPECT_EQ(snapshot(s.target) == target_before, true) << "target half-assigned";
      },
      [&](CopyState& s) {
        EXPECT_EQ(snapshot(s.source) == source_before, true) << "source changed";
        EXPECT_EQ(snapshot(s.target) == source_before, true) << "target differs from source";
      });
  EXPECT_GT(assign, 0u);
}

// The counter must really intercept the library's allocations, or every
// sweep above would pass without injecting anything.
TEST(AllocationFailure, ReplacementReachesTheLibrary) {
  db_table t;
  arm(1);
  bool threw = false;
  try {
    t.add_column("columnnamelongerthanthesmallbuffer");
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  disarm();
  EXPECT_TRUE(threw);
  EXPECT_TRUE(t.column_names().empty());
}

class ReportTotal : public ::testing::Environment {
 public:
  void TearDown() override {
    std::cout << "[  SWEEP   ] total: " << g_total_failure_points << " failure points survived\n";
  }
};

const auto* const g_report = ::testing::AddGlobalTestEnvironment(new ReportTotal);

}  // namespace
