#!/usr/bin/env bash
# gradescope-autograder.sh [--visibility V] [--course FILE] [--out FILE]
#
# Builds the zip to upload as a Gradescope programming assignment's
# autograder (default: gradescope-autograder.zip in the current directory).
# At its root: setup.sh and run_autograder (from scripts/gradescope/),
# autograder.conf, course.toml with --course, and dbtable/, the sources
# dbtable-grade is built from in the container. V is the visibility of the
# results and of each test: visible, hidden, after_due_date or
# after_published; without it, the course file's, else visible. With
# --course, run_autograder grades with that course file (its points, the
# check's, visibilities and limits), as a class graded with it locally.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
visibility=
course=
out=$PWD/gradescope-autograder.zip
while (($#)); do
  case "$1" in
    --visibility) visibility=${2:?--visibility needs a value}; shift 2 ;;
    --course) course=${2:?--course needs a file}; shift 2 ;;
    --out) out=${2:?--out needs a file}; shift 2 ;;
    *) echo "usage: $0 [--visibility visible|hidden|after_due_date|after_published]" \
         "[--course FILE] [--out FILE]" >&2
       exit 2 ;;
  esac
done
case "$visibility" in
  '' | visible | hidden | after_due_date | after_published) ;;
  *) echo "gradescope-autograder: unknown visibility: $visibility" >&2; exit 2 ;;
esac
if [ -n "$course" ] && { [ ! -f "$course" ] || [ ! -r "$course" ]; }; then
  echo "gradescope-autograder: --course $course: not a readable file" >&2
  exit 2
fi
# Without a course file, the results are visible unless told otherwise.
[ -z "$course" ] && [ -z "$visibility" ] && visibility=visible
case "$out" in /*) ;; *) out=$PWD/$out ;; esac

stage=$(mktemp -d "${TMPDIR:-/tmp}/gradescope-autograder.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$top/scripts/gradescope/setup.sh" "$top/scripts/gradescope/run_autograder" "$stage/"
# Read by run_autograder as shell assignments: only words this script wrote.
: >"$stage/autograder.conf"
[ -n "$visibility" ] && echo "visibility=$visibility" >>"$stage/autograder.conf"
entries=(setup.sh run_autograder autograder.conf dbtable)
if [ -n "$course" ]; then
  cp "$course" "$stage/course.toml"
  echo "course=course.toml" >>"$stage/autograder.conf"
  entries+=(course.toml)
fi
# What building dbtable-grade needs, and nothing of the tests or benchmarks.
mkdir -p "$stage/dbtable/scripts"
cp -R "$top/CMakeLists.txt" "$top/LICENSE" "$top/cmake" "$top/table" "$top/grader" "$top/grade" \
  "$stage/dbtable/"
cp "$top/scripts/install-packages.sh" "$stage/dbtable/scripts/"
rm -f "$out"
(cd "$stage" && cmake -E tar cf "$out" --format=zip "${entries[@]}")
echo "gradescope-autograder: wrote $out"
