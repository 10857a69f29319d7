#!/usr/bin/env bash
# gradescope-autograder.sh [--visibility V] [--out FILE]
#
# Builds the zip to upload as a Gradescope programming assignment's
# autograder (default: gradescope-autograder.zip in the current directory).
# At its root: setup.sh and run_autograder (from scripts/gradescope/),
# autograder.conf, and dbtable/, the sources dbtable-grade is built from in
# the container. V is the visibility of the results and of each test:
# visible (the default), hidden, after_due_date or after_published.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
visibility=visible
out=$PWD/gradescope-autograder.zip
while (($#)); do
  case "$1" in
    --visibility) visibility=${2:?--visibility needs a value}; shift 2 ;;
    --out) out=${2:?--out needs a file}; shift 2 ;;
    *) echo "usage: $0 [--visibility visible|hidden|after_due_date|after_published] [--out FILE]" >&2
       exit 2 ;;
  esac
done
case "$visibility" in
  visible | hidden | after_due_date | after_published) ;;
  *) echo "gradescope-autograder: unknown visibility: $visibility" >&2; exit 2 ;;
esac
case "$out" in /*) ;; *) out=$PWD/$out ;; esac

stage=$(mktemp -d "${TMPDIR:-/tmp}/gradescope-autograder.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$top/scripts/gradescope/setup.sh" "$top/scripts/gradescope/run_autograder" "$stage/"
echo "visibility=$visibility" >"$stage/autograder.conf"
# What building dbtable-grade needs, and nothing of the tests or benchmarks.
mkdir -p "$stage/dbtable/scripts"
cp -R "$top/CMakeLists.txt" "$top/LICENSE" "$top/cmake" "$top/table" "$top/grader" "$top/grade" \
  "$stage/dbtable/"
cp "$top/scripts/install-packages.sh" "$stage/dbtable/scripts/"
rm -f "$out"
(cd "$stage" && cmake -E tar cf "$out" --format=zip setup.sh run_autograder autograder.conf dbtable)
echo "gradescope-autograder: wrote $out"
