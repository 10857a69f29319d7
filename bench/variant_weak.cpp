// The library once more, as weak_db_table, with a constant cell hash
// (DBTABLE_WEAK_HASH): every key collides and every join of two keys or
// more finishes by sorting, whatever its keys.
#include <atomic>
#include <cstddef>
#include <memory>

#include "variants.h"

#define DBTABLE_WEAK_HASH
#define DBTABLE_TEST_FALLBACK_COUNTER bench_weak_sorted_joins
#define db_table weak_db_table
#include "database.cpp"  // NOLINT(bugprone-suspicious-include): a second build of the library
#undef db_table

namespace bench {

std::unique_ptr<VariantJoin> weak_join(const VariantInput& input) {
  return std::make_unique<TableJoin<weak_db_table>>(input,
                                                    [] { return bench_weak_sorted_joins.load(); });
}

}  // namespace bench
