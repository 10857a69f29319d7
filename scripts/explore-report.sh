#!/usr/bin/env bash
# Runs the differential check against every faulty library of
# tests/grade/explore/faults/ at the check's default number of sequences
# (explore/check.h's kDefaultSequences) and rewrites README's explore-faults
# block: how many were found, and the median and largest counterexample in
# calls as the program writes them (a loop of equal calls counting once, the
# declarations of its tables not at all), with the largest in calls made.
# Takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev --target dbtable_explore_tests >/dev/null
bin=build/dev/tests/grade/explore/dbtable_explore_tests
log=build/dev/explore-faults.log
"$bin" --gtest_filter='Faults/FaultTest.Is*' >"$log" 2>&1 || true
seeds_log=build/dev/explore-seeds.log
shards=8
for ((k = 0; k < shards; ++k)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$k "$bin" --gtest_also_run_disabled_tests \
    --gtest_filter='Faults/FaultTest.DISABLED_IsFoundUnderTenSeeds/*' >"$seeds_log.$k" 2>&1 &
done
wait
cat "$seeds_log".* >"$seeds_log"
rm -f "$seeds_log".*

# The memory faults are found on the sanitized host, which the in-process
# check has not (tests/grade/memory_faults_test.cpp grades them).
faults=$(grep -L '^kind: memory$' tests/grade/explore/faults/*.fault | wc -l)
sequences=$(sed -n 's/^inline constexpr size_t kDefaultSequences = \([0-9]*\);.*/\1/p' grade/explore/check.h)
found=$(grep -c '^\[       OK \] Faults/FaultTest' "$log" || true)
# One line per fault: its calls made, then its calls as written.
rows=$(sed -n 's/^\[ SHRUNK   \] \([^ ]*\) \([0-9]*\) calls, \([0-9]*\) written$/\1 \2 \3/p' "$log")
stats() {
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[NR] }'
}
read -r written_median written_max <<<"$(awk '{ print $3 }' <<<"$rows" | stats)"
read -r calls_median calls_max <<<"$(awk '{ print $2 }' <<<"$rows" | stats)"
widest=$(sort -k3,3n <<<"$rows" | tail -1 | awk '{ print $1 }')
largest=$(sort -k2,2n <<<"$rows" | tail -1 | awk '{ print $1 }')
# shellcheck disable=SC2016  # the backquotes are Markdown, not a command
over=$(awk '$3 > 8 { print $1 }' <<<"$rows" | sort | sed 's/.*/`&`/' | paste -sd, - | sed 's/,/, /g')

# One line per fault: how many of the ten seeds found it.
seeds=$(sed -n 's/^\[ SEEDS    \] \([^ ]*\) \([0-9]*\)$/\1 \2/p' "$seeds_log" | sort)
all_ten=$(awk '$2 == 10' <<<"$seeds" | wc -l)
table=$(while read -r name count; do
  what=$(sed -n 's/^what: //p' "tests/grade/explore/faults/$name.fault" | sed 's/|/\\|/g')
  written=$(awk -v n="$name" '$1 == n { print $3 }' <<<"$rows")
  echo "| \`$name\` | $what | $count of 10 | ${written:--} |"
done <<<"$seeds")

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
date=$(date -u '+%Y-%m-%d %H:%M UTC')
bash scripts/readme-block.sh explore-faults <<BLOCK
Last run: $(nproc) cores, ${cpu:-unknown CPU}, $date.

| Found in $sequences sequences (seed 17) | Calls as written, median | Largest, as written | Over 8 as written | Calls made, median | Largest, made |
|---|---|---|---|---|---|
| $found of $faults | $written_median | $written_max (\`$widest\`) | ${over:-none} | $calls_median | $calls_max (\`$largest\`) |

Found under all of seeds 1 to 10, each at $sequences sequences: $all_ten of $faults.

| Faulty library | What is wrong | Seeds that find it | Calls as written (seed 17) |
|---|---|---|---|
$table
BLOCK
echo "explore-report: README.md rewritten"
