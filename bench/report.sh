#!/usr/bin/env bash
# Runs the benchmark suite once with JSON output, measures the resident
# memory of one fk join at 1M rows per subject (each in a process of its
# own), and writes into bench/results/:
#   bench.json      the suite's raw output
#   peak_rss.jsonl  one line per subject
#   results.md      the tables (joins, growth, memory, keys made to collide,
#                   other workloads)
#   join_time.png   join time against N for db_table, SQLite and the floor
# and rewrites README's benchmark summary with the headline ratios, what the
# run cost, the machine and the date. Installs what it needs that the
# machine lacks (python3 and gnuplot among them). Extra arguments go to the
# benchmark binary, e.g. --benchmark_filter=join.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh bench
start=$SECONDS
out=bench/results
mkdir -p "$out"
cmake --preset dev >/dev/null
cmake --build --preset dev --target dbtable_bench
bin=build/dev/bench/dbtable_bench

# The suite through a parent that records its peak resident memory.
python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[2:], check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=open(sys.argv[1], "w"))
' "$out/suite_rss_kb" "$bin" --benchmark_out="$out/bench.json" --benchmark_out_format=json "$@"

: >"$out/peak_rss.jsonl"
for subject in dbtable floor sqlite; do
  "$bin" --peak-rss="fk:1000000:$subject" >>"$out/peak_rss.jsonl"
done

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
export BENCH_MACHINE="$(nproc) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/{print $2}') GiB"
export BENCH_DATE="$(date -u '+%Y-%m-%d %H:%M UTC')"
export BENCH_MINUTES=$(((SECONDS - start + 30) / 60))
export BENCH_RSS_MIB=$(($(cat "$out/suite_rss_kb") / 1024))
rm -f "$out/suite_rss_kb"

python3 - "$out" <<'EOF'
import json, os, sys
out = sys.argv[1]
with open(os.path.join(out, "bench.json")) as f:
    runs = json.load(f)["benchmarks"]

def arg(run, key):
    for part in run["name"].split("/"):
        if part.startswith(key + ":"):
            return int(part.split(":")[1])
    return None

def ms(seconds):
    return f"{seconds * 1e3:.1f}"

joins = {}
for r in runs:
    if r["name"].startswith("join/"):
        joins[(r["name"].split("/")[1], arg(r, "n"))] = r

lines = [f"Measured on {os.environ['BENCH_MACHINE']}, {os.environ['BENCH_DATE']}; "
         "all ratios come from timings taken side by side in the same iterations.", ""]
lines += ["### Joins (mean time per join)", "",
          "| join | N | result rows | db_table ms | floor ms | copy ms | SQLite ms "
          "| SQLite / db_table | db_table / floor | db_table / copy | index / condition cells |",
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
kinds = ["fk", "multi", "dup"]
for kind in kinds:
    for n in sorted(n for k, n in joins if k == kind):
        r = joins[(kind, n)]
        sq = r.get("sqlite_s")
        lines.append(
            f"| {kind} | {n:,} | {int(r['rows']):,} | {ms(r['dbtable_s'])} | {ms(r['floor_s'])} "
            f"| {ms(r['copy_s'])} | {ms(sq) if sq else '-'} "
            f"| {r['sqlite_over_dbtable']:.1f}x | {r['dbtable_over_floor']:.2f} "
            f"| {r['dbtable_over_copy']:.2f} | {r['index_over_cond_cells']:.2f} |"
            if sq else
            f"| {kind} | {n:,} | {int(r['rows']):,} | {ms(r['dbtable_s'])} | {ms(r['floor_s'])} "
            f"| {ms(r['copy_s'])} | - | - | {r['dbtable_over_floor']:.2f} "
            f"| {r['dbtable_over_copy']:.2f} | {r['index_over_cond_cells']:.2f} |")

lines += ["", "### Growth: time(2N) / time(N)", "",
          "| join | from N | db_table | floor | db_table's growth / floor's |",
          "|---|---:|---:|---:|---:|"]
for kind in kinds:
    for a, b in [(100000, 200000), (500000, 1000000)]:
        if (kind, a) in joins and (kind, b) in joins:
            g_db = joins[(kind, b)]["dbtable_s"] / joins[(kind, a)]["dbtable_s"]
            g_fl = joins[(kind, b)]["floor_s"] / joins[(kind, a)]["floor_s"]
            lines.append(f"| {kind} | {a:,} | {g_db:.2f} | {g_fl:.2f} | {g_db / g_fl:.2f} |")

rss_path = os.path.join(out, "peak_rss.jsonl")
if os.path.exists(rss_path):
    lines += ["", "### Resident memory of one fk join at N = 1,000,000 (a process per subject)", "",
              "| subject | RSS before the join MiB | peak RSS MiB | growth MiB |",
              "|---|---:|---:|---:|"]
    with open(rss_path) as f:
        for line in f:
            m = json.loads(line)
            before, peak = m["rss_before_kb"] / 1024, m["peak_rss_kb"] / 1024
            lines.append(f"| {m['subject']} | {before:.0f} | {peak:.0f} | {peak - before:.0f} |")

collide = {}
for r in runs:
    parts = r["name"].split("/")
    if parts[:2] == ["join", "collide"]:
        collide[(parts[2], arg(r, "n"))] = r
if collide:
    cases = [("seeded_hash", "keys made to collide against the seed, seeded build",
              "random keys, seeded build"),
             ("weak_hash", "random keys, constant cell hash (DBTABLE_WEAK_HASH)",
              "random keys, shipped build"),
             ("seed0", "keys made against the hash as it stood (seed 0), shipped build",
              "random keys, shipped build")]
    lines += ["", "### Keys made to collide in the join's index (8-byte keys, one partner per "
              "left row)", "",
              "| case | timed | against | N | timed ms | against ms | timed / against |",
              "|---|---|---|---:|---:|---:|---:|"]
    for name, timed, against in cases:
        for n in sorted(n for k, n in collide if k == name):
            r = collide[(name, n)]
            lines.append(f"| {name} | {timed} | {against} | {n:,} | {ms(r['subject_s'])} "
                         f"| {ms(r['baseline_s'])} | {r['subject_over_baseline']:.2f} |")

lines += ["", "### Building, copying and cell access", "",
          "| workload | columns | N | db_table ms | yardstick ms | db_table / yardstick |",
          "|---|---:|---:|---:|---:|---:|"]
for r in runs:
    name = r["name"].split("/")
    if name[0] == "join":
        continue
    label = name[0] + ("/" + name[1] if name[0] == "build" else "")
    ratio_key = next(k for k in r if k.startswith("dbtable_over_"))
    base_key = ratio_key[len("dbtable_over_"):] + "_s"
    cols = arg(r, "cols") or (10 if "by_name" in label else 6)
    lines.append(f"| {label} | {cols} | {arg(r, 'n'):,} | {ms(r['dbtable_s'])} "
                 f"| {ms(r[base_key])} | {r[ratio_key]:.2f} |")
lines += ["", "Yardsticks: for joins, the floor (a hash join over one std::vector<std::string> "
          "per column) and the bare copy of the result's cells; for building, the same cells "
          "appended row by row to one std::vector<std::string> per column; for the deep copy, "
          "a copy of such columns; for get and set, a direct read (a copy) or write of a "
          "std::vector<std::string> element."]
with open(os.path.join(out, "results.md"), "w") as f:
    f.write("\n".join(lines) + "\n")

# The summary for README: the headline ratios of the tables above.
summary = [f"Last run: {os.environ['BENCH_MACHINE']}, {os.environ['BENCH_DATE']}.", "",
           "![Join time against N](bench/results/join_time.png)", ""]
if ("fk", 1000000) in joins:
    r = joins[("fk", 1000000)]
    summary.append(f"- A foreign-key join of 1,000,000 rows a side takes {ms(r['dbtable_s'])} ms: "
                   f"{r['sqlite_over_dbtable']:.1f} times faster than SQLite in memory, "
                   f"{r['dbtable_over_copy']:.2f} times the bare copy of its result's cells.")
plain = [r for (kind, n), r in joins.items() if kind in kinds]
if plain:
    over_floor = [r["dbtable_over_floor"] for r in plain]
    over_copy = [r["dbtable_over_copy"] for r in plain]
    index = [r["index_over_cond_cells"] for r in plain]
    summary.append(f"- Over every join measured ({len(plain)}: fk, multi and dup, 10k to 1M rows), "
                   f"db_table takes {min(over_floor):.2f} to {max(over_floor):.2f} times the time "
                   f"of a plain hash join over std::vector<std::string> columns, and "
                   f"{min(over_copy):.2f} to {max(over_copy):.2f} times the copy of the result; "
                   f"its index takes at most {max(index):.2f} times the bytes of the condition "
                   "cells.")
for name, what in [("seeded_hash", "keys made to collide against the hash's seed"),
                   ("seed0", "keys made against the unseeded hash"),
                   ("weak_hash", "a constant hash (every key colliding)")]:
    pts = sorted((n, collide[(k, n)]["subject_over_baseline"]) for k, n in collide if k == name)
    if pts:
        size = lambda n: f"{n // 1000000}M" if n % 1000000 == 0 else f"{n // 1000}k"
        figures = ", ".join(f"{x:.2f} at {size(n)}" for n, x in pts)
        summary.append(f"- With {what}, a join takes this many times as long as the same join "
                       f"over random keys of the same length, by rows a side: {figures}.")
summary += ["", f"This run of `bench/report.sh` took {os.environ['BENCH_MINUTES']} minutes; "
            f"the suite's process peaked at {os.environ['BENCH_RSS_MIB']} MiB resident."]
with open(os.path.join(out, "summary.md"), "w") as f:
    f.write("\n".join(summary) + "\n")

with open(os.path.join(out, "join_time.dat"), "w") as f:
    for i, kind in enumerate(kinds):
        f.write(f"# {kind}: n dbtable_ms sqlite_ms floor_ms copy_ms\n")
        for n in sorted(n for k, n in joins if k == kind):
            r = joins[(kind, n)]
            sq = r.get("sqlite_s")
            f.write(f"{n} {r['dbtable_s']*1e3} {sq*1e3 if sq else 'NaN'} "
                    f"{r['floor_s']*1e3} {r['copy_s']*1e3}\n")
        f.write("\n\n")
EOF

gnuplot <<EOF
set terminal pngcairo size 1500,480 font ",10" noenhanced
set output "$out/join_time.png"
set multiplot layout 1,3 title "Join time against N (log-log), $BENCH_DATE"
set logscale xy
set grid
set key top left
set xlabel "N (rows per table)"
set ylabel "ms per join"
do for [i=0:2] {
  set title word("fk multi dup", i+1)
  plot "$out/join_time.dat" index i using 1:2 with linespoints lw 2 title "db_table", \
       "" index i using 1:3 with linespoints lw 2 title "SQLite (in memory)", \
       "" index i using 1:4 with linespoints lw 2 title "floor", \
       "" index i using 1:5 with linespoints dt 2 title "copy of the result"
}
unset multiplot
EOF
bash scripts/readme-block.sh bench-summary <"$out/summary.md"
rm -f "$out/summary.md"
echo "wrote $out/results.md, $out/join_time.png and README's benchmark summary"
