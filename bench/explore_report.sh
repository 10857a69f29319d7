#!/usr/bin/env bash
# Runs dbtable_explore_bench's whole differential check of the typical
# submission (bench/typical/) on one core (CORE, default the last one) and
# rewrites README's block of the check's cost: sequences per second, and
# what the default --explore-sequences costs a submission on that core.
# The raw output goes to bench/results/explore.json. Takes about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target dbtable_explore_bench
core=${CORE:-$(($(nproc) - 1))}
mkdir -p bench/results
load=$(cut -d' ' -f1 /proc/loadavg)
taskset -c "$core" build/dev/bench/dbtable_explore_bench \
  --benchmark_filter='explore/check_typical' --benchmark_out=bench/results/explore.json \
  --benchmark_out_format=json "$@"
rate=$(awk '/"items_per_second":/ { sub(/.*: /, ""); sub(/,$/, ""); printf "%.0f", $0; exit }' \
  bench/results/explore.json)
sequences=$(sed -n 's/.*kDefaultSequences = \([0-9]*\);.*/\1/p' grade/explore/check.h)
cap=$(sed -n 's/.*kDefaultCapSeconds = \([0-9.]*\);.*/\1/p' grade/explore/check.h)
seconds=$(awk -v n="$sequences" -v r="$rate" 'BEGIN { printf "%.1f", n / r }')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
machine="$(nproc) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/{print $2}') GiB"
bash scripts/readme-block.sh explore-bench <<TEXT
Last run: $machine, $(date -u '+%Y-%m-%d %H:%M UTC'), on core $core, load average $load.

The whole check of the typical submission takes $rate sequences per second on one core: the
default \`--explore-sequences $sequences\` costs it $seconds s, under the default cap of $cap s.
TEXT
echo "explore_report: README.md rewritten"
