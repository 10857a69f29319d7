#!/usr/bin/env bash
# Runs the reliability checks and rewrites README's reliability table with
# what they measured, the machine and the date. Takes about five minutes:
# builds the dev and fuzz presets, runs the allocation-failure sweep, the
# SQLite differential test, the bad-input table, the dbtable-grade class
# tests, the differential check against faulty libraries, the join over keys
# made to collide, valgrind over two test
# binaries and each fuzzer for DBTABLE_FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh bench
seconds="${DBTABLE_FUZZ_SECONDS:-60}"

cmake --preset dev >/dev/null
cmake --build --preset dev >/dev/null
bin=build/dev/tests

sweep=$("$bin/dbtable_alloc_failure_test" | sed -n 's/^\[  SWEEP   \] total: \([0-9]*\) .*/\1/p')
sqlite=$("$bin/dbtable_join_sqlite_test" |
  sed -n 's/^\[ SQLITE   \] \([0-9]*\) differential cases, \([0-9]*\) with result rows, \([0-9]*\) rows compared/\1 cases, \3 rows compared/p')
bad=$("$bin/dbtable_bad_input_test" | sed -n 's/^\[ BAD INPUT\] \([0-9]*\) inputs tried/\1/p')

ctest --preset dev -R '^grade\.class\.' >build/dev/grade-class.log
graded=$(grep -c . build/dev/tests/grade/class/out/scores.csv)
graded=$((graded - 1))
orphans=$(cat build/dev/tests/grade/class/orphans.txt)
accepted=$(cat build/dev/tests/grade/class/accepted.txt)

# The differential check against the faulty copies of the library, each of
# which scores 100 on the scenarios, and against the library itself.
ctest --preset dev -R '^(Faults/FaultTest|Check)\.|^explore\.fault\.' >build/dev/explore.log
# The memory faults are found on the sanitized host, which the in-process
# check has not: tests/grade/memory_faults_test.cpp grades them.
faults=$(grep -L '^kind: memory$' tests/grade/explore/faults/*.fault | wc -l)
found=$(grep -c 'Faults/FaultTest.IsFoundAndShrunkToAProgramThatShowsIt/.*Passed' build/dev/explore.log)
memory_faults=$(grep -l '^kind: memory$' tests/grade/explore/faults/*.fault | wc -l)
ctest --preset dev -R '^grade\.memory\.|MemoryFaults\.' >build/dev/memory-faults.log
memory_passed=$(grep -cE 'Test +#[0-9]+: .*MemoryFaults\..* Passed' build/dev/memory-faults.log || true)
memory_tests=$(grep -cE 'Test +#[0-9]+: .*MemoryFaults\.' build/dev/memory-faults.log || true)

bash .ci/steps/35-valgrind-tests.sh >build/dev/valgrind-report.log
valgrind_errors=$(grep -h 'ERROR SUMMARY' build/dev/*.valgrind.log |
  sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' | awk '{ s += $1 } END { print s + 0 }')

# The join's worst case: 50,000 keys a side made to collide, each kind timed
# against random keys of the same length in the same iterations.
build/dev/bench/dbtable_bench --benchmark_filter='^join/collide/.*/n:50000/' \
  --benchmark_out=build/dev/collide.json --benchmark_out_format=json >/dev/null
collide() {
  python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print(next("%.2f" % r["subject_over_baseline"] for r in runs if r["name"].split("/")[2] == sys.argv[2]))
' build/dev/collide.json "$1"
}
collisions="$(collide seed0), $(collide seeded_hash) and $(collide weak_hash) times as long as over random keys"

DBTABLE_FUZZ_SECONDS=$seconds bash .ci/steps/50-fuzz.sh >build/dev/fuzz-report.log
execs() { sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$1.log"; }

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
machine="$(nproc) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/{print $2}') GiB"
date=$(date -u '+%Y-%m-%d %H:%M UTC')

bash scripts/readme-block.sh reliability <<TABLE
Last run: $machine, $date.

| Check | What it does | Last run |
|---|---|---|
| \`fuzz/fuzz_operations\` | libFuzzer drives every operation on four tables against a plain model (\`fuzz/model.h\`); after each step the tables must equal the model, and a refused step must leave its table as it was | $(execs fuzz_operations) executions in ${seconds} s, no finding |
| \`fuzz/fuzz_conditions\` | arbitrary bytes as a join condition against seven pairs of tables; the join must reject exactly what the model rejects and otherwise give the nested loop's rows | $(execs fuzz_conditions) executions in ${seconds} s, no finding |
| \`fuzz/fuzz_answers\` | arbitrary bytes as a library's host's answers, in pieces of any size, read as dbtable-grade's judge reads them; a frame out of bounds is refused before its body, and an answer that decodes must re-encode to the same bytes | $(execs fuzz_answers) executions in ${seconds} s, no finding |
| \`tests/alloc_failure_test.cpp\` | fails the k-th allocation, for every k, in each mutating operation; the table must stay as it was and a retry must succeed | $sweep failure points survived |
| \`tests/join_sqlite_test.cpp\` | random joins compared row for row with SQLite over BLOB cells | $sqlite, no difference |
| \`tests/bad_input_test.cpp\` | 1 MiB cells, every byte but NUL, 10,000-byte names, 62-column joins, 1,000 conditions | $bad inputs, each with its documented result |
| \`tests/grade/\` | one call of dbtable-grade over a class of crashing, hanging, flooding, exiting, escaping and forging submissions | $graded submissions graded as expected; $orphans processes left, $accepted connections made |
| \`tests/grade/explore/\` | the differential check, in process, against $faults faulty copies of the library that each score 100 on the scenarios, and against the library itself under 50 seeds | $found of $faults found and shrunk to a counterexample that compiles, exits 1 against its library and 0 against this one, and loses its difference without any one of its calls; the library never differs |
| \`tests/grade/memory_faults_test.cpp\` | dbtable-grade over $memory_faults faulty copies of the library whose memory faults give the right answers on the plain build (a read past the end, a reference kept across a reallocation, an uninitialised member, a signed overflow), checked on the host built with AddressSanitizer and UBSan | $memory_passed of $memory_tests tests passed: each scores 100, is found as a memory fault and shrunk, its counterexample stopped by the sanitizer; the library itself passes |
| \`join/collide\` in \`bench/bench.cpp\` | 50,000 keys a side made to collide in the join's index (against the hash as it was before it was seeded, against a known seed, and with a constant hash), each join timed against random keys of the same length | $collisions |
| valgrind | memcheck over the bad-input and SQLite test binaries | $valgrind_errors errors, no byte leaked |
TABLE
echo "reliability-report: README.md rewritten"
