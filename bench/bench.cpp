// dbtable_bench: db_table's hot paths against SQLite in memory, against a
// tight hash join written over plain vectors (the floor), and against the
// bare copy of the cells each operation has to produce.
//
// Every benchmark times its db_table operation and its yardsticks side by
// side in the same iterations, on the same data, and reports the ratios as
// counters; the benchmark's own time is db_table's.
//
//   dbtable_bench [benchmark flags]     the suite (N = 10k ... 1M)
//   dbtable_bench --smoke [flags]       every benchmark once at a tiny N
//   dbtable_bench --peak-rss=KIND:N:SUBJECT
//       one join of KIND (fk, multi, dup) at N rows by SUBJECT (dbtable,
//       floor, sqlite) in this process; prints its resident memory as JSON.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "database.h"
#include "floor.h"
#include "sqlite_peer.h"
#include "variants.h"
#include "workloads.h"

// ---------------------------------------------------------------------------
// Heap accounting. operator new is replaced so that a measurement can count
// the live and peak bytes (malloc's usable sizes) of one operation. It costs
// one predictable branch when no measurement is running.

namespace {

struct HeapCounter {
  bool on = false;
  long long live = 0;
  long long peak = 0;
};
HeapCounter g_heap;

inline void* counted_alloc(size_t n) {
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  if (g_heap.on) {
    g_heap.live += static_cast<long long>(malloc_usable_size(p));
    if (g_heap.live > g_heap.peak) g_heap.peak = g_heap.live;
  }
  return p;
}

inline void counted_free(void* p) noexcept {
  if (p != nullptr && g_heap.on) g_heap.live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  return counted_alloc(n);
}
void* operator new[](size_t n) {
  return counted_alloc(n);
}
void* operator new(size_t n, const std::nothrow_t& /*tag*/) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& /*tag*/) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, size_t /*size*/) noexcept {
  counted_free(p);
}
void operator delete[](void* p, size_t /*size*/) noexcept {
  counted_free(p);
}
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
  counted_free(p);
}

namespace {

using bench::Columns;
using bench::JoinData;
using bench::JoinKind;

// Live heap bytes that `make` leaves behind (what it returns included), and
// the peak above the starting point while it runs.
struct HeapUse {
  long long live;
  long long peak;
};
template <class F>
HeapUse measure_heap(F&& make) {
  g_heap = HeapCounter{true, 0, 0};
  make();
  const HeapUse use{g_heap.live, g_heap.peak};
  g_heap.on = false;
  return use;
}

bool g_smoke = false;

using Clock = std::chrono::steady_clock;
template <class F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor must give exactly join's rows, in join's order.
void check_same_rows(db_table& joined, const Columns& expected) {
  const size_t rows = expected.empty() ? 0 : expected[0].size();
  if (joined.row_count() != rows) throw std::runtime_error("join and floor differ in row count");
  const size_t step = rows > 200000 ? rows / 100000 : 1;  // a sample of big results
  for (size_t r = 0; r < rows; r += step) {
    const std::vector<std::string> row = joined.get_row(r);
    for (size_t c = 0; c < row.size(); ++c) {
      if (row[c] != expected[c][r]) throw std::runtime_error("join and floor differ in a cell");
    }
  }
}

// Bytes held by a copy of the right table's condition columns: what the
// join's temporary index is allowed to cost.
long long condition_cells_bytes(const JoinData& d) {
  std::vector<size_t> used;
  for (const auto& c : d.on) {
    if (std::find(used.begin(), used.end(), c.second) == used.end()) used.push_back(c.second);
  }
  std::vector<Columns::value_type> copy;
  copy.reserve(used.size());
  return measure_heap([&] {
           for (size_t c : used) copy.push_back(d.right[c]);
         })
      .live;
}

// The heap that one join needs beyond the copy of the right table and the
// result: measured on a join whose left keys match nothing (first byte
// changed to one that no key holds), so that the result is empty and the
// peak is the index alone.
long long join_index_bytes(const JoinData& d, db_table& right) {
  Columns left = d.left;
  for (const auto& c : d.on) {
    for (std::string& cell : left[c.first]) cell[0] = 'X';
  }
  db_table left_t = bench::to_table(left, d.left_names);
  const long long copy = measure_heap([&] {
                           db_table c = right;
                           benchmark::DoNotOptimize(c);
                         }).peak;
  const long long join = measure_heap([&] { db_table r = left_t.join(right, d.cond); }).peak;
  return join - copy;
}

int iterations_for(size_t n) {
  if (g_smoke) return 1;
  if (n <= 20000) return 20;
  if (n <= 200000) return 7;
  return 3;
}

// ---------------------------------------------------------------------------
// Joins: db_table, the floor, the bare copy of the result and SQLite, each
// once per iteration on the same tables.

void BM_Join(benchmark::State& state, JoinKind kind) {
  const auto n = static_cast<size_t>(state.range(0));
  const bool with_sqlite = state.range(1) != 0;
  const JoinData d = bench::make_join_data(kind, n);
  db_table left = bench::to_table(d.left, d.left_names);
  db_table right = bench::to_table(d.right, d.right_names);

  bench::RowPairs pairs;
  {
    db_table joined = left.join(right, d.cond);
    check_same_rows(joined, bench::floor_join(d.left, d.right, d.on, &pairs));
  }
  const long long index_bytes = join_index_bytes(d, right);
  const long long cond_bytes = condition_cells_bytes(d);

  std::optional<bench::SqlitePeer> sqlite;
  const std::string sql = bench::sqlite_join_sql(d);
  if (with_sqlite) {
    sqlite.emplace();
    sqlite->load("a", d.left_names, d.left);
    sqlite->load("b", d.right_names, d.right);
    sqlite->exec(sql);
    if (sqlite->count("r") != pairs.left.size()) throw std::runtime_error("sqlite row count");
    sqlite->exec("DROP TABLE r");
  }

  double t_db = 0;
  double t_floor = 0;
  double t_copy = 0;
  double t_sqlite = 0;
  int round = 0;
  for (auto _ : state) {
    std::optional<db_table> joined;
    std::optional<Columns> floor_result;
    std::optional<Columns> copied;
    auto run_db = [&] { joined.emplace(left.join(right, d.cond)); };
    auto run_floor = [&] { floor_result.emplace(bench::floor_join(d.left, d.right, d.on)); };
    double db = 0;
    // Alternate which of the two goes first, so that neither always runs on
    // the heap the other just left behind.
    if (round++ % 2 == 0) {
      db = seconds(run_db);
      t_floor += seconds(run_floor);
    } else {
      t_floor += seconds(run_floor);
      db = seconds(run_db);
    }
    t_db += db;
    joined.reset();
    floor_result.reset();
    t_copy += seconds([&] { copied.emplace(bench::copy_result(d.left, d.right, pairs)); });
    copied.reset();
    if (sqlite) {
      t_sqlite += seconds([&] { sqlite->exec(sql); });
      sqlite->exec("DROP TABLE r");
    }
    state.SetIterationTime(db);
  }
  const auto iters = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(pairs.left.size());
  state.counters["dbtable_s"] = t_db / iters;
  state.counters["floor_s"] = t_floor / iters;
  state.counters["copy_s"] = t_copy / iters;
  state.counters["dbtable_over_floor"] = t_db / t_floor;
  state.counters["dbtable_over_copy"] = t_db / t_copy;
  if (sqlite) {
    state.counters["sqlite_s"] = t_sqlite / iters;
    state.counters["sqlite_over_dbtable"] = t_sqlite / t_db;
  }
  state.counters["index_bytes"] = static_cast<double>(index_bytes);
  state.counters["cond_cells_bytes"] = static_cast<double>(cond_bytes);
  state.counters["index_over_cond_cells"] =
      static_cast<double>(index_bytes) / static_cast<double>(cond_bytes);
}

// ---------------------------------------------------------------------------
// The worst case: keys made to collide in the join's index, each join timed
// against the same join over random keys of the same length (8 bytes), side
// by side in the same iterations.
//   seeded_hash: the seeded build on keys made for its seed, against the
//                seeded build on random keys;
//   weak_hash:   the build whose cell hash is a constant, against the
//                shipped build, both on the random keys;
//   seed0:       the shipped build on keys made against the hash as it
//                stood before it was seeded, against the random keys.

enum class Collision { kSeededHash, kWeakHash, kSeed0 };

const char* collision_name(Collision c) {
  switch (c) {
    case Collision::kSeededHash:
      return "seeded_hash";
    case Collision::kWeakHash:
      return "weak_hash";
    case Collision::kSeed0:
      return "seed0";
  }
  return "?";
}

bench::VariantInput input_of(const JoinData& d) {
  return bench::VariantInput{d.left, d.left_names, d.right, d.right_names, d.cond};
}

std::unique_ptr<bench::VariantJoin> shipped_join(const JoinData& d) {
  return std::make_unique<bench::TableJoin<db_table>>(input_of(d), [] { return size_t{0}; });
}

// Runs `j` once, checks a sample of its rows against the floor's, and
// checks whether it finished by sorting (where its build counts that).
void check_join(bench::VariantJoin& j, const JoinData& d, int sorted, const char* what) {
  const Columns expected = bench::floor_join(d.left, d.right, d.on);
  const size_t before = j.sorted_joins();
  const size_t rows = j.run();
  if (sorted >= 0 && j.sorted_joins() - before != static_cast<size_t>(sorted)) {
    throw std::runtime_error(std::string(what) + (sorted != 0
                                                      ? ": the join did not finish by sorting"
                                                      : ": the join finished by sorting"));
  }
  if (rows != expected[0].size()) throw std::runtime_error(std::string(what) + ": row count");
  const size_t step = rows > 1000 ? rows / 1000 : 1;
  for (size_t r = 0; r < rows; r += step) {
    const std::vector<std::string> row = j.row(r);
    for (size_t c = 0; c < row.size(); ++c) {
      if (row[c] != expected[c][r]) throw std::runtime_error(std::string(what) + ": a cell");
    }
  }
  j.reset();
}

void BM_Collide(benchmark::State& state, Collision kind) {
  const auto n = static_cast<size_t>(state.range(0));
  const JoinData random = bench::make_key_data(bench::KeyMaker::kRandom, n);
  std::optional<JoinData> crafted;
  std::unique_ptr<bench::VariantJoin> subject;
  std::unique_ptr<bench::VariantJoin> baseline;
  switch (kind) {
    case Collision::kSeededHash:
      crafted.emplace(bench::make_key_data(bench::KeyMaker::kCollidingFixedSeed, n));
      subject = bench::seeded_join(input_of(*crafted));
      baseline = bench::seeded_join(input_of(random));
      check_join(*subject, *crafted, 1, "seeded build, colliding keys");
      check_join(*baseline, random, 0, "seeded build, random keys");
      break;
    case Collision::kWeakHash:
      subject = bench::weak_join(input_of(random));
      baseline = shipped_join(random);
      check_join(*subject, random, 1, "weak hash, random keys");
      check_join(*baseline, random, -1, "shipped build, random keys");
      break;
    case Collision::kSeed0:
      crafted.emplace(bench::make_key_data(bench::KeyMaker::kCollidingSeed0, n));
      subject = shipped_join(*crafted);
      baseline = shipped_join(random);
      check_join(*subject, *crafted, -1, "shipped build, keys made for seed 0");
      check_join(*baseline, random, -1, "shipped build, random keys");
      break;
  }

  double t_subject = 0;
  double t_baseline = 0;
  int round = 0;
  for (auto _ : state) {
    double subject_s = 0;
    auto run_subject = [&] { subject_s = seconds([&] { subject->run(); }); };
    auto run_baseline = [&] { t_baseline += seconds([&] { baseline->run(); }); };
    // Alternate which goes first, as in BM_Join.
    if (round++ % 2 == 0) {
      run_subject();
      subject->reset();
      run_baseline();
    } else {
      run_baseline();
      baseline->reset();
      run_subject();
    }
    subject->reset();
    baseline->reset();
    t_subject += subject_s;
    state.SetIterationTime(subject_s);
  }
  const auto iters = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(n);
  state.counters["subject_s"] = t_subject / iters;
  state.counters["baseline_s"] = t_baseline / iters;
  state.counters["subject_over_baseline"] = t_subject / t_baseline;
}

// ---------------------------------------------------------------------------
// Building, copying, and cell access by name.

std::vector<std::vector<std::string>> rows_of(const Columns& columns) {
  const size_t rows = columns.empty() ? 0 : columns[0].size();
  std::vector<std::vector<std::string>> out(rows, std::vector<std::string>(columns.size()));
  for (size_t c = 0; c < columns.size(); ++c) {
    for (size_t r = 0; r < rows; ++r) out[r][c] = columns[c][r];
  }
  return out;
}

// The yardstick of building: the same cells, row by row, appended to one
// growing std::vector<std::string> per column.
Columns plain_build(const std::vector<std::vector<std::string>>& rows, size_t columns) {
  Columns out(columns);
  for (const auto& row : rows) {
    for (size_t c = 0; c < columns; ++c) out[c].push_back(row[c]);
  }
  return out;
}

void report_ratio(benchmark::State& state, double t_db, double t_plain, const char* plain) {
  const auto iters = static_cast<double>(state.iterations());
  state.counters["dbtable_s"] = t_db / iters;
  state.counters[std::string(plain) + "_s"] = t_plain / iters;
  state.counters[std::string("dbtable_over_") + plain] = t_db / t_plain;
}

template <bool kWithAddRow2>
void BM_Build(benchmark::State& state) {
  const auto columns = static_cast<size_t>(state.range(0));
  const auto n = static_cast<size_t>(state.range(1));
  const auto rows = rows_of(bench::random_columns(columns, n, 0xB0117 + columns));
  const std::vector<std::string> names = bench::column_names("c", columns);
  double t_db = 0;
  double t_plain = 0;
  for (auto _ : state) {
    std::optional<db_table> table;
    std::optional<Columns> plain;
    const double db = seconds([&] {
      table.emplace();
      for (const std::string& name : names) table->add_column(name);
      for (size_t r = 0; r < n; ++r) {
        if (kWithAddRow2) {
          table->add_row2(rows[r]);
        } else {
          table->add_row();
          for (size_t c = 0; c < columns; ++c) table->set(names[c], r, rows[r][c]);
        }
      }
    });
    table.reset();
    t_plain += seconds([&] { plain.emplace(plain_build(rows, columns)); });
    plain.reset();
    t_db += db;
    state.SetIterationTime(db);
  }
  report_ratio(state, t_db, t_plain, "copy");
}

// The same cells, allocated row by row as a table built through add_row2
// allocates them, so that a copy of either reads memory laid out alike.
Columns row_by_row(const Columns& columns) {
  Columns out(columns.size());
  const size_t rows = columns.empty() ? 0 : columns[0].size();
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns.size(); ++c) out[c].push_back(columns[c][r]);
  }
  return out;
}

void BM_DeepCopy(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const Columns source = bench::random_columns(6, n, 0xC0E1);
  db_table table = bench::to_table(source, bench::column_names("c", 6));
  const Columns cols = row_by_row(source);
  double t_db = 0;
  double t_plain = 0;
  for (auto _ : state) {
    std::optional<db_table> copy;
    std::optional<Columns> plain;
    const double db = seconds([&] { copy.emplace(table); });
    copy.reset();
    t_plain += seconds([&] { plain.emplace(cols); });
    plain.reset();
    t_db += db;
    state.SetIterationTime(db);
  }
  report_ratio(state, t_db, t_plain, "copy");
}

// Cell access by name on a 10-column table, one cell per row in row order,
// cycling through the columns; the yardstick reads or writes the same
// element of a std::vector<std::string> directly.
template <bool kWrite>
void BM_CellByName(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  Columns cols = bench::random_columns(10, n, 0xCE11);
  const std::vector<std::string> names = bench::column_names("c", 10);
  db_table table = bench::to_table(cols, names);
  const std::vector<std::string> values = bench::random_columns(1, n, 0x5E7)[0];
  std::vector<size_t> column(n);
  for (size_t r = 0; r < n; ++r) column[r] = (r * 7) % 10;
  double t_db = 0;
  double t_plain = 0;
  for (auto _ : state) {
    const double db = seconds([&] {
      for (size_t r = 0; r < n; ++r) {
        if (kWrite) {
          table.set(names[column[r]], r, values[r]);
        } else {
          std::string cell = table.get(names[column[r]], r);
          benchmark::DoNotOptimize(cell);
        }
      }
    });
    t_plain += seconds([&] {
      for (size_t r = 0; r < n; ++r) {
        if (kWrite) {
          cols[column[r]][r] = values[r];
          benchmark::ClobberMemory();
        } else {
          std::string cell = cols[column[r]][r];
          benchmark::DoNotOptimize(cell);
        }
      }
    });
    t_db += db;
    state.SetIterationTime(db);
  }
  report_ratio(state, t_db, t_plain, "vector");
  state.counters["dbtable_ns_per_op"] =
      t_db / static_cast<double>(state.iterations()) / static_cast<double>(n) * 1e9;
}

// ---------------------------------------------------------------------------
// One join in a process of its own, for its resident memory.

long current_rss_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Starts a new high-water mark of resident memory (Linux 4.0 and later), so
// that the peak read afterwards is the join's and not that of building the
// data. Returns false where the kernel does not allow it.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

int peak_rss_main(const std::string& request) {
  const size_t first = request.find(':');
  const size_t second = request.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    std::fprintf(stderr, "--peak-rss=KIND:N:SUBJECT\n");
    return 2;
  }
  const std::string kind_name = request.substr(0, first);
  const size_t n = std::stoul(request.substr(first + 1, second - first - 1));
  const std::string subject = request.substr(second + 1);
  JoinKind kind = JoinKind::kFk;
  if (kind_name == "multi") kind = JoinKind::kMulti;
  if (kind_name == "dup") kind = JoinKind::kDup;

  std::optional<JoinData> d(bench::make_join_data(kind, n));
  const std::string cond = d->cond;
  const auto on = d->on;
  std::optional<db_table> left;
  std::optional<db_table> right;
  std::optional<bench::SqlitePeer> sqlite;
  std::string sql;
  if (subject == "dbtable") {
    left.emplace(bench::to_table(d->left, d->left_names));
    right.emplace(bench::to_table(d->right, d->right_names));
    d.reset();
  } else if (subject == "sqlite") {
    sqlite.emplace();
    sqlite->load("a", d->left_names, d->left);
    sqlite->load("b", d->right_names, d->right);
    sql = bench::sqlite_join_sql(*d);
    d.reset();
  } else if (subject != "floor") {
    std::fprintf(stderr, "unknown subject %s\n", subject.c_str());
    return 2;
  }
  malloc_trim(0);
  const long before = current_rss_kb();
  const bool reset = reset_peak_rss();
  size_t rows = 0;
  if (left) {
    db_table joined = left->join(*right, cond);
    rows = joined.row_count();
  } else if (sqlite) {
    sqlite->exec(sql);
    rows = sqlite->count("r");
  } else {
    Columns joined = bench::floor_join(d->left, d->right, on);
    rows = joined[0].size();
  }
  std::printf(
      "{\"kind\": \"%s\", \"n\": %zu, \"subject\": \"%s\", \"rows\": %zu, "
      "\"rss_before_kb\": %ld, \"peak_rss_kb\": %ld, \"peak_is_the_joins\": %s}\n",
      kind_name.c_str(), n, subject.c_str(), rows, before, peak_rss_kb(), reset ? "true" : "false");
  return 0;
}

// ---------------------------------------------------------------------------

void register_all() {
  const std::vector<int64_t> sizes =
      g_smoke ? std::vector<int64_t>{1000} : std::vector<int64_t>{10000, 100000, 1000000};
  // Joins also at 200k and 500k, for the growth from 100k to 200k and from
  // 500k to 1M.
  const std::vector<int64_t> join_sizes =
      g_smoke ? std::vector<int64_t>{1000, 2000}
              : std::vector<int64_t>{10000, 100000, 200000, 500000, 1000000};
  for (JoinKind kind : {JoinKind::kFk, JoinKind::kMulti, JoinKind::kDup}) {
    for (int64_t n : join_sizes) {
      benchmark::RegisterBenchmark((std::string("join/") + bench::join_kind_name(kind)).c_str(),
                                   [kind](benchmark::State& s) { BM_Join(s, kind); })
          ->ArgNames({"n", "sqlite"})
          ->Args({n, 1})
          ->Iterations(iterations_for(n))
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The worst case at 50k (where it is checked), 100k and 1M rows a side.
  const std::vector<int64_t> collide_sizes =
      g_smoke ? std::vector<int64_t>{1000} : std::vector<int64_t>{50000, 100000, 1000000};
  for (Collision kind : {Collision::kSeededHash, Collision::kWeakHash, Collision::kSeed0}) {
    for (int64_t n : collide_sizes) {
      benchmark::RegisterBenchmark((std::string("join/collide/") + collision_name(kind)).c_str(),
                                   [kind](benchmark::State& s) { BM_Collide(s, kind); })
          ->ArgName("n")
          ->Arg(n)
          ->Iterations(iterations_for(n))
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (int64_t n : sizes) {
    for (int64_t cols : {3, 6}) {
      benchmark::RegisterBenchmark("build/add_row2", BM_Build<true>)
          ->ArgNames({"cols", "n"})
          ->Args({cols, n})
          ->Iterations(iterations_for(n))
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("build/add_row+set", BM_Build<false>)
          ->ArgNames({"cols", "n"})
          ->Args({cols, n})
          ->Iterations(iterations_for(n))
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("deep_copy", BM_DeepCopy)
        ->ArgName("n")
        ->Arg(n)
        ->Iterations(iterations_for(n))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("get_by_name", BM_CellByName<false>)
        ->ArgName("n")
        ->Arg(n)
        ->Iterations(iterations_for(n))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("set_by_name", BM_CellByName<true>)
        ->ArgName("n")
        ->Arg(n)
        ->Iterations(iterations_for(n))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<char*> args;
  const char* smoke_env = std::getenv("DBTABLE_BENCH_SMOKE");
  g_smoke = smoke_env != nullptr && std::strcmp(smoke_env, "0") != 0;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      g_smoke = true;
    } else if (arg.rfind("--peak-rss=", 0) == 0) {
      return peak_rss_main(arg.substr(std::strlen("--peak-rss=")));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
} catch (const std::exception& e) {
  // A benchmark whose subjects disagree, or a peer that fails, ends the run.
  std::fprintf(stderr, "dbtable_bench: %s\n", e.what());
  return 1;
}
