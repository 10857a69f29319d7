#!/usr/bin/env bash
# The join with every key colliding: DBTABLE_WEAK_HASH makes the cell hash a
# constant, so that the join gives up its hash index on every join of two
# keys or more and finishes by sorting. The library's tests (the join tests,
# the nested-loop cross-check, the SQLite differential test, the
# allocation-failure sweep) run there under ASan and UBSan, then both join
# fuzzers for DBTABLE_WEAK_FUZZ_SECONDS each (default 30): the sorting path
# answers to the same oracles as the hash path.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset weak-hash
DBTABLE_FUZZ_SECONDS="${DBTABLE_WEAK_FUZZ_SECONDS:-30}" bash .ci/run-fuzzers.sh fuzz-weak-hash
