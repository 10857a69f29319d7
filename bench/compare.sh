#!/usr/bin/env bash
# compare.sh BEFORE_BIN AFTER_BIN [ROUNDS] [FILTER]
#
# Times a change to a hot path against the build before it: runs two builds
# of dbtable_bench alternately, ROUNDS times each (default 5), on the
# benchmarks FILTER matches (default: the plain joins), and prints for each
# benchmark the median db_table time of either build and the median ratio
# of paired rounds (paired by order, so that both builds see the same spells
# of a noisy machine), beside the same ratio for the floor, whose code is
# the same in both: a floor ratio away from 1 is the machine or the harness.
# Build the "before" binary from a worktree of the old commit:
#   git worktree add --detach /tmp/before OLD
#   cmake --preset dev -S /tmp/before && cmake --build /tmp/before/build/dev --target dbtable_bench
# To time the library alone, link the old benchmark's object file against
# the new build's libdbtable.a, so that both binaries share one harness.
set -euo pipefail
before="${1:?usage: compare.sh BEFORE_BIN AFTER_BIN [ROUNDS] [FILTER]}"
after="${2:?usage: compare.sh BEFORE_BIN AFTER_BIN [ROUNDS] [FILTER]}"
rounds="${3:-5}"
filter="${4:-^join/(fk|multi|dup)/}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for ((r = 0; r < rounds; ++r)); do
  # Alternate which build goes first in a round.
  if ((r % 2 == 0)); then order=(before after); else order=(after before); fi
  for which in "${order[@]}"; do
    bin=$before
    [ "$which" = after ] && bin=$after
    "$bin" --benchmark_filter="$filter" --benchmark_out="$work/$which-$r.json" \
      --benchmark_out_format=json >/dev/null
  done
  echo "compare: round $((r + 1)) of $rounds done" >&2
done

python3 - "$work" "$rounds" <<'EOF'
import json, os, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])

def times(which, r):
    with open(os.path.join(work, f"{which}-{r}.json")) as f:
        runs = json.load(f)["benchmarks"]
    return {b["name"]: (b.get("dbtable_s", b.get("subject_s", b["real_time"])), b.get("floor_s"))
            for b in runs}

before = [times("before", r) for r in range(rounds)]
after = [times("after", r) for r in range(rounds)]
# The floor (a plain hash join in the benchmark itself) is timed in the same
# iterations: its ratio shows what the machine or the harness changed.
print("| benchmark | before ms | after ms | after / before | floor: after / before |")
print("|---|---:|---:|---:|---:|")
for name in before[0]:
    if not all(name in a for a in after):
        continue
    b = [t[name][0] for t in before]
    a = [t[name][0] for t in after]
    ratio = statistics.median(x / y for x, y in zip(a, b))
    floor = "-"
    if before[0][name][1] is not None:
        floor = "%.3f" % statistics.median(x[name][1] / y[name][1] for x, y in zip(after, before))
    label = name.split("/iterations:")[0]
    print(f"| {label} | {statistics.median(b) * 1e3:.2f} | {statistics.median(a) * 1e3:.2f} "
          f"| {ratio:.3f} | {floor} |")
EOF
