// Two more builds of the library, linked into the benchmark beside the one
// it ships as, so that a single run can time them side by side:
//   - seeded: the cell hash seeded by kFixedSeed (DBTABLE_TEST_HASH_SEED),
//     so that keys can be made to collide against it;
//   - weak: the cell hash a constant (DBTABLE_WEAK_HASH), so that every key
//     collides.
// Each is database.cpp compiled once more under another class name
// (variant_seeded.cpp, variant_weak.cpp); this header names neither class
// and includes nothing of the library, so it can be included before it.
#ifndef DBTABLE_BENCH_VARIANTS_H_
#define DBTABLE_BENCH_VARIANTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

constexpr uint64_t kFixedSeed = 0x13198A2E03707344ULL;

// One join of two tables that a variant of the library holds, built once
// from plain columns and run as often as asked.
class VariantJoin {
 public:
  VariantJoin() = default;
  VariantJoin(const VariantJoin&) = delete;
  VariantJoin& operator=(const VariantJoin&) = delete;
  VariantJoin(VariantJoin&&) = delete;
  VariantJoin& operator=(VariantJoin&&) = delete;
  virtual ~VariantJoin() = default;

  // Runs the join, keeps its result and returns its row count.
  virtual size_t run() = 0;
  // Drops the kept result.
  virtual void reset() = 0;
  // Row `r` of the kept result.
  [[nodiscard]] virtual std::vector<std::string> row(size_t r) = 0;
  // The joins of this variant, so far, that gave up the hash index and
  // finished by sorting.
  [[nodiscard]] virtual size_t sorted_joins() const = 0;
};

struct VariantInput {
  const std::vector<std::vector<std::string>>& left;
  const std::vector<std::string>& left_names;
  const std::vector<std::vector<std::string>>& right;
  const std::vector<std::string>& right_names;
  const std::string& cond;
};

std::unique_ptr<VariantJoin> seeded_join(const VariantInput& input);
std::unique_ptr<VariantJoin> weak_join(const VariantInput& input);

// A table of class Table (db_table or a variant of it) holding `columns`
// under `names`, built through add_row2.
template <class Table>
Table build_table(const std::vector<std::vector<std::string>>& columns,
                  const std::vector<std::string>& names) {
  Table table;
  for (const std::string& name : names) table.add_column(name);
  const size_t rows = columns.empty() ? 0 : columns[0].size();
  std::vector<std::string> row(columns.size());
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns.size(); ++c) row[c] = columns[c][r];
    table.add_row2(row);
  }
  return table;
}

// The VariantJoin of a variant's table class; instantiated where that class
// is declared.
template <class Table>
class TableJoin : public VariantJoin {
 public:
  TableJoin(const VariantInput& input, size_t (*sorted)())
      : left_(build_table<Table>(input.left, input.left_names)),
        right_(build_table<Table>(input.right, input.right_names)),
        cond_(input.cond),
        sorted_(sorted) {}

  size_t run() override {
    result_ = std::make_unique<Table>(left_.join(right_, cond_));
    return result_->row_count();
  }
  void reset() override { result_.reset(); }
  [[nodiscard]] std::vector<std::string> row(size_t r) override { return result_->get_row(r); }
  [[nodiscard]] size_t sorted_joins() const override { return sorted_(); }

 private:
  Table left_;
  Table right_;
  std::string cond_;
  size_t (*sorted_)();
  std::unique_ptr<Table> result_;
};

}  // namespace bench

#endif  // DBTABLE_BENCH_VARIANTS_H_
