#!/usr/bin/env bash
# Runs dbtable_grade_bench (a class of 30 copies of the library, then one of
# 30 typical submissions, bench/typical/, graded by dbtable-grade with and
# without its differential check and its sandbox, and by building and
# running the plain grader for each, side by side, then graded again
# unchanged from the build cache; one copy alone against compiling its
# database.cpp; then one copy against the plain grader) and rewrites README's block of
# grading figures with the machine and the date; the raw output goes to
# bench/results/grade.json. 
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh bench
cmake --preset dev >/dev/null
cmake --build --preset dev --target dbtable_grade_bench
mkdir -p bench/results
build/dev/bench/dbtable_grade_bench --benchmark_out=bench/results/grade.json \
  --benchmark_out_format=json "$@"

# Counters of one benchmark, by name, from the JSON output.
counter() {
  awk -v bench="$1" -v key="\"$2\":" '
    index($0, "\"name\": \"" bench) { inside = 1 }
    inside && index($0, key) { sub(/.*: /, ""); sub(/,$/, ""); printf "%.2f", $0; exit }
  ' bench/results/grade.json
}
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
machine="$(nproc) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/{print $2}') GiB"
bash scripts/readme-block.sh grade-bench <<TABLE
Last run: $machine, $(date -u '+%Y-%m-%d %H:%M UTC'), \`--jobs $(counter grade/class jobs | cut -d. -f1)\`.

| graded | dbtable-grade s | without the check s | without the sandbox s | plain grader, built and run for each, s | dbtable-grade / plain | without the check / plain | with the check / without |
|---|---:|---:|---:|---:|---:|---:|---:|
| a class of 30 copies of this library | $(counter grade/class grade_s) | $(counter grade/class no_explore_s) | $(counter grade/class no_sandbox_s) | $(counter grade/class plain_s) | $(counter grade/class grade_per_plain) | $(counter grade/class no_explore_per_plain) | $(counter grade/class grade_per_no_explore) |
| a class of 30 typical submissions (\`bench/typical/\`) | $(counter grade/typical grade_s) | $(counter grade/typical no_explore_s) | $(counter grade/typical no_sandbox_s) | $(counter grade/typical plain_s) | $(counter grade/typical grade_per_plain) | $(counter grade/typical no_explore_per_plain) | $(counter grade/typical grade_per_no_explore) |
| one copy alone | $(counter grade/one grade_s) | | | $(counter grade/one plain_s) | $(counter grade/one grade_per_plain) | | |

| graded | compiling its \`database.cpp\` alone s | dbtable-grade \`--no-explore\` s | dbtable-grade s | \`--no-explore\` / compile | dbtable-grade / compile |
|---|---:|---:|---:|---:|---:|
| one copy of this library alone | $(counter grade/floor compile_s) | $(counter grade/floor no_explore_s) | $(counter grade/floor grade_s) | $(counter grade/floor no_explore_per_compile) | $(counter grade/floor grade_per_compile) |

| graded again, unchanged, \`--no-explore\` | first grading s | again, from the build cache, s | again / first |
|---|---:|---:|---:|
| a class of 30 copies of this library | $(counter grade/class no_explore_s) | $(counter grade/class regrade_s) | $(counter grade/class regrade_per_first) |
| a class of 30 typical submissions | $(counter grade/typical no_explore_s) | $(counter grade/typical regrade_s) | $(counter grade/typical regrade_per_first) |
TABLE
echo "grade_report: README.md rewritten"
