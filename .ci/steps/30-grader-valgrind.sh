#!/usr/bin/env bash
# The grader's full run under valgrind memcheck, built from the release
# preset: no memory error and no leak, and the report of a passing library.
set -euo pipefail
cmake --preset release >/dev/null
cmake --build --preset release --target grader
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --quiet --error-exitcode=1 --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=all build/release/grader/grader >"$out"
cmp "$out" tests/grader/expected/all.txt
echo "grader under valgrind: no error, no leak, 100 points"
