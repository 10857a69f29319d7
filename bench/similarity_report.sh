#!/usr/bin/env bash
# Runs dbtable_similarity_bench (200 made-up submissions of 500 lines each,
# every pair compared; and one file tokenised) and rewrites README's block of
# similarity figures with the machine and the date; the raw output goes to
# bench/results/similarity.json. Takes a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh bench
cmake --preset dev >/dev/null
cmake --build --preset dev --target dbtable_similarity_bench
mkdir -p bench/results
build/dev/bench/dbtable_similarity_bench --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out=bench/results/similarity.json \
  --benchmark_out_format=json "$@"

# A field of one aggregate, by benchmark name, from the JSON output.
field() {
  awk -v bench="$1" -v key="\"$2\":" '
    index($0, "\"name\": \"" bench "\"") { inside = 1 }
    inside && index($0, key) { sub(/.*: /, ""); sub(/,$/, ""); print; exit }
  ' bench/results/similarity.json
}
class_ms=$(printf '%.0f' "$(field similarity/class/real_time_median real_time)")
mb_per_s=$(awk -v b="$(field similarity/tokenize_median bytes_per_second)" 'BEGIN { printf "%.1f", b / 1e6 }')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
machine="$(nproc) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/{print $2}') GiB"
bash scripts/readme-block.sh similarity-bench <<TEXT
Last run: $machine, $(date -u '+%Y-%m-%d %H:%M UTC'), one thread: a class of 200 made-up
submissions of 500 lines each, every pair compared, in $class_ms ms (median of 5); the tokeniser
reads $mb_per_s MB of source a second.
TEXT
