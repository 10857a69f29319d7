// The library once more, as seeded_db_table, with the cell hash seeded by
// bench::kFixedSeed instead of at random: keys made to collide against that
// seed show the join's worst case on the real hash.
#include <atomic>
#include <cstddef>
#include <memory>

#include "variants.h"

#define DBTABLE_TEST_HASH_SEED bench::kFixedSeed
#define DBTABLE_TEST_FALLBACK_COUNTER bench_seeded_sorted_joins
#define db_table seeded_db_table
#include "database.cpp"  // NOLINT(bugprone-suspicious-include): a second build of the library
#undef db_table

namespace bench {

std::unique_ptr<VariantJoin> seeded_join(const VariantInput& input) {
  return std::make_unique<TableJoin<seeded_db_table>>(
      input, [] { return bench_seeded_sorted_joins.load(); });
}

}  // namespace bench
