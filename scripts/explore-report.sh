#!/usr/bin/env bash
# Runs the differential check against every faulty library of
# tests/grade/explore/faults/ at the check's default number of sequences
# (faults_test.cpp's kSequences)
# and rewrites README's explore-faults block: how many were found, and the
# median and largest counterexample, in calls and in the statements of the
# counterexample program (a run of equal calls is one loop there). Takes a
# few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev --target dbtable_explore_tests >/dev/null
bin=build/dev/tests/grade/explore/dbtable_explore_tests
work=build/dev/tests/grade/explore/work
log=build/dev/explore-faults.log
"$bin" --gtest_filter='Faults/FaultTest.*' >"$log" 2>&1 || true

faults=$(find tests/grade/explore/faults -name '*.fault' | wc -l)
sequences=$(sed -n 's/^constexpr size_t kSequences = \([0-9]*\);.*/\1/p' tests/grade/explore/faults_test.cpp)
found=$(grep -c '^\[       OK \] Faults/FaultTest' "$log" || true)
# One line per fault: its calls, then its program's statements (each
# answer() and each copy is one; tables are declared at the top).
rows=$(sed -n 's/^\[ SHRUNK   \] \([^ ]*\) \([0-9]*\) calls$/\1 \2/p' "$log" |
  while read -r name calls; do
    program="$work/$name/faulty/counterexample.cpp"
    statements=$(grep -cE 'answer\(\[&\]|^  (db_table|std::optional<db_table>) t[0-9]+' "$program")
    echo "$name $calls $statements"
  done)
stats() {
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[NR] }'
}
read -r calls_median calls_max <<<"$(awk '{ print $2 }' <<<"$rows" | stats)"
read -r lines_median lines_max <<<"$(awk '{ print $3 }' <<<"$rows" | stats)"
largest=$(sort -k2,2n <<<"$rows" | tail -1 | awk '{ print $1 }')
widest=$(sort -k3,3n <<<"$rows" | tail -1 | awk '{ print $1 }')
# shellcheck disable=SC2016  # the backquotes are Markdown, not a command
over=$(awk '$2 > 8 { print $1 }' <<<"$rows" | sort | sed 's/.*/`&`/' | paste -sd, - | sed 's/,/, /g')

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
date=$(date -u '+%Y-%m-%d %H:%M UTC')
bash scripts/readme-block.sh explore-faults <<BLOCK
Last run: $(nproc) cores, ${cpu:-unknown CPU}, $date.

| Found in $sequences sequences (seed 17) | Counterexample, median | Largest, in calls | Largest, in statements | Over 8 calls |
|---|---|---|---|---|
| $found of $faults | $calls_median calls, $lines_median statements | $calls_max (\`$largest\`) | $lines_max (\`$widest\`) | ${over:-none} |
BLOCK
echo "explore-report: README.md rewritten"
