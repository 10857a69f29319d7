#!/usr/bin/env bash
# Builds the libFuzzer harnesses and runs each for a bounded time, starting
# from the committed seed corpus. Any crash, abort, leak, sanitizer report
# or timeout fails the step; the reproducer is left in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${DBTABLE_FUZZ_SECONDS:-60}"
cmake --preset fuzz
cmake --build --preset fuzz

out=build/fuzz
rm -rf "$out/artifacts"  # each run judges only its own findings
mkdir -p "$out/artifacts"
for harness in fuzz_operations fuzz_conditions; do
  work="$out/corpus/$harness"
  mkdir -p "$work"
  extra=()
  if [ -f "fuzz/$harness.dict" ]; then extra+=("-dict=fuzz/$harness.dict"); fi
  echo "fuzz: $harness for ${seconds}s"
  "$out/fuzz/$harness" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$harness-" "${extra[@]}" \
    "$work" "fuzz/corpus/$harness" 2>"$out/$harness.log" || {
    tail -n 40 "$out/$harness.log"
    echo "fuzz: $harness found a failure; see $out/artifacts/" >&2
    exit 1
  }
  grep -E 'stat::number_of_executed_units|stat::new_units_added' "$out/$harness.log"
done
if compgen -G "$out/artifacts/*" >/dev/null; then
  echo "fuzz: findings left in $out/artifacts/" >&2
  exit 1
fi
