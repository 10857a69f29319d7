#!/usr/bin/env bash
# setup.sh of the Gradescope autograder that scripts/gradescope-autograder.sh
# builds. Gradescope runs it once, as root, when it makes the autograder's
# image: it installs the Debian packages dbtable-grade needs (the image must
# be Debian or Ubuntu, with CMake 3.25 or later: Ubuntu 24.04 or Debian 12),
# then builds dbtable-grade from the source copy in the zip and installs it
# under AUTOGRADER_ROOT/dbtable-grade.
#
# Environment:
#   AUTOGRADER_ROOT          the autograder's directory (default /autograder)
#   DBTABLE_GRADE_BUILD_DIR  install from this already built tree instead of
#                            building (the tests use it)
#   DBTABLE_GRADE_JOBS       compile jobs (default: the cores)
set -euo pipefail

root=${AUTOGRADER_ROOT:-/autograder}
source_dir="$root/source/dbtable"
prefix="$root/dbtable-grade"

bash "$source_dir/scripts/install-packages.sh" autograder

if [ -n "${DBTABLE_GRADE_BUILD_DIR:-}" ]; then
  echo "setup.sh: installing dbtable-grade from $DBTABLE_GRADE_BUILD_DIR"
  cmake --install "$DBTABLE_GRADE_BUILD_DIR" --prefix "$prefix" --component dbtable_runtime
else
  build=$(mktemp -d "${TMPDIR:-/tmp}/dbtable-grade-build.XXXXXX")
  trap 'rm -rf "$build"' EXIT
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DDBTABLE_BUILD_GRADE=ON -DDBTABLE_BUILD_GRADER=OFF \
    -DDBTABLE_BUILD_TESTS=OFF -DDBTABLE_BUILD_EXAMPLES=OFF
  cmake --build "$build" -j "${DBTABLE_GRADE_JOBS:-$(nproc)}" --target dbtable-grade
  cmake --install "$build" --component dbtable_runtime
fi
# What run_autograder grades with is root's alone: as root, dbtable-grade
# gives its boxes copies of the few files they run.
chmod -R u+rwX,go-rwx "$prefix"
"$prefix/bin/dbtable-grade" --version
