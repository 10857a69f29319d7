#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz preset) and runs each for a bounded
# time, DBTABLE_FUZZ_SECONDS (default 60), starting from the committed seed
# corpus. Any crash, abort, leak, sanitizer report or timeout fails the
# step; the reproducer is left in build/fuzz/artifacts/.
set -euo pipefail
bash "$(dirname "$0")/../run-fuzzers.sh" fuzz
