#!/usr/bin/env bash
# Builds the benchmarks and runs each of them once at a tiny N, checking
# only that they run (join results are compared with the floor's and with
# SQLite's row count on the way). No time is asserted.
set -euo pipefail
cmake --preset dev >/dev/null
cmake --build --preset dev --target dbtable_bench dbtable_grade_bench
timeout 120 build/dev/bench/dbtable_bench --smoke --benchmark_min_time=0.001
# A class of two copies, graded once by dbtable-grade and once by the plain
# grader.
timeout 600 build/dev/bench/dbtable_grade_bench --smoke
