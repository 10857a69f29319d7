#!/usr/bin/env bash
# valgrind memcheck over the bad-input and SQLite differential test binaries
# of the dev build: any memory error or any leaked or still-reachable byte
# fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -x build/dev/tests/dbtable_bad_input_test ] || [ ! -x build/dev/tests/dbtable_join_sqlite_test ]; then
  cmake --preset dev
  cmake --build --preset dev
fi
for test in dbtable_bad_input_test dbtable_join_sqlite_test; do
  echo "valgrind: $test"
  valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all "build/dev/tests/$test" --gtest_brief=1 \
    2>"build/dev/$test.valgrind.log" || {
    cat "build/dev/$test.valgrind.log"
    exit 1
  }
  grep -E 'ERROR SUMMARY|in use at exit|All heap blocks' "build/dev/$test.valgrind.log"
done
