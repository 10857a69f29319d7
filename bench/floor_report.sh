#!/usr/bin/env bash
# Runs dbtable_floor_bench (where one submission's runs spend their time:
# a control group, a uid lease, the network filter, a box around /bin/true
# with and without bubblewrap, a library's host started and ended, the
# eleven scenarios one after the other, the sequences' generation and the
# whole differential check with the hosts it starts) and rewrites README's
# block of those figures with the machine, the date and the load. The raw
# output goes to bench/results/floor.json.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target dbtable_floor_bench
mkdir -p bench/results
load=$(cut -d' ' -f1 /proc/loadavg)
build/dev/bench/dbtable_floor_bench --benchmark_out=bench/results/floor.json \
  --benchmark_out_format=json "$@"

# A field of one benchmark, by name, from the JSON output.
field() {
  awk -v bench="$1" -v key="\"$2\":" -v format="${3:-%.2f}" '
    index($0, "\"name\": \"" bench "/") || index($0, "\"name\": \"" bench "\"") { inside = 1 }
    inside && index($0, key) { sub(/.*: /, ""); sub(/,$/, ""); printf format, $0; exit }
  ' bench/results/floor.json
}
ms() { field "$1" real_time; }
scenario_ms=$(awk -v t="$(ms floor/scenarios)" -v n="$(field floor/scenarios scenarios)" \
  'BEGIN { printf "%.2f", t / n }')
hosts=$(field floor/check hosts %.0f)
check_ms=$(ms floor/check)
host_ms=$(ms floor/host_start)
share=$(awk -v h="$hosts" -v s="$host_ms" -v c="$check_ms" 'BEGIN { printf "%.2f", h * s / c }')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
machine="$(nproc) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/{print $2}') GiB"
bash scripts/readme-block.sh grade-floor <<TABLE
Last run: $machine, $(date -u '+%Y-%m-%d %H:%M UTC'), load average $load.

| part of one submission's runs | ms |
|---|---:|
| a control group made and removed | $(ms floor/cgroup) |
| two uids leased and given back | $(ms floor/uid_lease) |
| the network filter handed to bubblewrap | $(ms floor/network_filter) |
| a box around \`/bin/true\`, started and ended | $(ms floor/box_true) |
| the same without bubblewrap | $(ms floor/box_true_unsandboxed) |
| a library's host started and ended, no call made | $host_ms |
| one scenario, a judge and a host in two boxes (the mean of the eleven) | $scenario_ms |
| the check's sequences and the oracle's answers alone | $(ms floor/generate) |
| the whole check, default options | $check_ms |

The whole check makes $(field floor/check calls %.0f) calls in $(field floor/check items_per_second %.0f) sequences per second
($(field floor/check calls_per_s %.0f) calls per second) on $hosts hosts; starting them is $share of its time.
TABLE
echo "floor_report: README.md rewritten"
