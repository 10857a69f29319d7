#!/usr/bin/env bash
# Times README's two quick-start commands in a fresh clone of this checkout's
# HEAD, as a newcomer would run them on a machine that has the packages, and
# rewrites README's block of what to expect (the example class's results from
# its scores.csv, the test count and both times) with the machine and the
# date. Takes as long as the two commands: a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh bench
repo=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$repo" "$work/dbtable"

timed() {
  local log=$1
  shift
  local start=$SECONDS
  (cd "$work/dbtable" && "$@") >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    exit 1
  }
  echo $((SECONDS - start))
}
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

class_seconds=$(timed "$work/class.log" bash scripts/grade-example-class.sh)
# Each student: the total and the check's result, or the status when not built.
# The check's column is found by its name: later columns follow it.
graded=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "explore") c = i; next }
  { printf "%s%s %s", sep, $1, ($2 == "graded" ? $3 " " $c : $2); sep = ", " }' \
  "$work/dbtable/build/example-grades/scores.csv")
test_seconds=$(timed "$work/tests.log" bash scripts/run-tests.sh)
summary=$(grep -a 'tests passed' "$work/tests.log" | tail -n 1)
skipped=$(grep -ac '(Skipped)' "$work/tests.log" || true)

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
machine="$(nproc) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/{print $2}') GiB"
bash scripts/readme-block.sh quickstart <<TEXT
On the last run ($machine, $(date -u '+%Y-%m-%d'), packages already installed), the first
command took $(minutes "$class_seconds") to build dbtable-grade and grade the class, as
\`$graded\`;
the second took $(minutes "$test_seconds") and ended with
\`$summary\`$( ((skipped)) && echo ", $skipped of them skipped" ).
On a fresh machine, add the time to download and install the packages.
TEXT
echo "quickstart-report: README.md rewritten"
