#!/usr/bin/env bash
# Installs what the machine lacks, builds dbtable-grade and installs it under
# build/install/ in this checkout, then grades the small class in
# examples/class/ (two good submissions, two faulty ones and one that does
# not compile) into build/example-grades/ and says where its index.html is.
#
# Where this machine refuses dbtable-grade its sandbox (a container without
# user namespaces, say), the class is graded again with --no-sandbox: its
# submissions are this project's own examples, not students' code.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/install-packages.sh autograder

build=$top/build/example-class
prefix=$top/build/install
out=$top/build/example-grades
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DDBTABLE_BUILD_GRADE=ON -DDBTABLE_BUILD_GRADER=OFF -DDBTABLE_BUILD_TESTS=OFF \
  -DDBTABLE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target dbtable-grade
cmake --install "$build" --component dbtable_runtime >/dev/null
# As root, dbtable-grade runs each box under a uid of its own, which must
# read what is installed.
chmod -R a+rX "$prefix"
grade=$prefix/bin/dbtable-grade
echo "grade-example-class: installed $grade"

rm -rf "$out"
status=0
"$grade" --out "$out" -- examples/class/* || status=$?
if [ ! -f "$out/index.html" ]; then
  echo "grade-example-class: no sandbox here; grading the example class with --no-sandbox"
  status=0
  "$grade" --no-sandbox --out "$out" -- examples/class/* || status=$?
fi
[ -f "$out/index.html" ] || exit "$((status == 0 ? 1 : status))"
echo "grade-example-class: the class's page is $out/index.html"
exit "$status"
