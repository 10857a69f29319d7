#!/usr/bin/env bash
# run-fuzzers.sh PRESET: builds the libFuzzer harnesses of PRESET (fuzz, or
# fuzz-weak-hash) and runs each for DBTABLE_FUZZ_SECONDS (default 60),
# starting from the committed seed corpus. Any crash, abort, leak,
# sanitizer report or timeout fails the run; the reproducer is left in
# build/PRESET/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:?usage: run-fuzzers.sh PRESET}"
seconds="${DBTABLE_FUZZ_SECONDS:-60}"
cmake --preset "$preset"
cmake --build --preset "$preset"

out="build/$preset"
rm -rf "$out/artifacts"  # each run judges only its own findings
mkdir -p "$out/artifacts"
for harness in fuzz_operations fuzz_conditions fuzz_answers; do
  work="$out/corpus/$harness"
  mkdir -p "$work"
  extra=()
  if [ -f "fuzz/$harness.dict" ]; then extra+=("-dict=fuzz/$harness.dict"); fi
  echo "fuzz ($preset): $harness for ${seconds}s"
  "$out/fuzz/$harness" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$harness-" "${extra[@]}" \
    "$work" "fuzz/corpus/$harness" 2>"$out/$harness.log" || {
    tail -n 40 "$out/$harness.log"
    echo "fuzz ($preset): $harness found a failure; see $out/artifacts/" >&2
    exit 1
  }
  grep -E 'stat::number_of_executed_units|stat::new_units_added' "$out/$harness.log"
done
if compgen -G "$out/artifacts/*" >/dev/null; then
  echo "fuzz ($preset): findings left in $out/artifacts/" >&2
  exit 1
fi
