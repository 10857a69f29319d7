#!/usr/bin/env bash
# Installs dbtable into a temporary prefix and builds examples/join_example.cpp
# the three ways a user takes the library in: find_package against the
# installed package, pkg-config, and add_subdirectory of this checkout. Each
# program must print exactly examples/join_example.expected, and each way must
# also compile examples/consumers/include_by_directory.cpp, which includes
# <dbtable/database.h> beside "database.h". The installed dbtable-grade must
# grade a submission from another directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
expected=$repo/examples/join_example.expected

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "consumers: $*" >&2
  exit 1
}

# Runs the program that includes the headers both ways.
check_includes() {
  local how=$1 program=$2
  "$program" || fail "$how: $program exited with $?"
  echo "consumers: $how: <dbtable/database.h> and \"database.h\" both work"
}

# Runs a built example and compares its output with the expected bytes.
check_output() {
  local how=$1 program=$2
  "$program" >"$work/$how.out" || fail "$how: $program exited with $?"
  cmp "$expected" "$work/$how.out" || {
    diff -u "$expected" "$work/$how.out" >&2 || true
    fail "$how: output differs from examples/join_example.expected"
  }
  echo "consumers: $how: output as expected"
}

echo "consumers: release build and install into a temporary prefix"
cmake --preset release >/dev/null
cmake --build --preset release
cmake --install build/release --prefix "$prefix"

libdir=$(dirname "$(find "$prefix" -name libdbtable.a -print -quit)")
[ -d "$libdir" ] || fail "libdbtable.a was not installed"
for f in include/dbtable/database.h include/dbtable/exceptions.h; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
for f in cmake/dbtable/dbtableConfig.cmake cmake/dbtable/dbtableConfigVersion.cmake \
         pkgconfig/dbtable.pc; do
  [ -f "$libdir/$f" ] || fail "${libdir#"$prefix"/}/$f was not installed"
done
if [ -f grader/CMakeLists.txt ]; then
  [ -x "$prefix/bin/dbtable-grader" ] || fail "bin/dbtable-grader was not installed"
  last=$("$prefix/bin/dbtable-grader" | tail -n 1) || fail "dbtable-grader exited with $?"
  [[ $last == ">>> TOTAL POINTS: "* ]] || fail "dbtable-grader ended with [$last]"
  echo "consumers: installed dbtable-grader runs: $last"
fi
if [ -f grade/CMakeLists.txt ]; then
  [ -x "$prefix/bin/dbtable-grade" ] || fail "bin/dbtable-grade was not installed"
  # From a directory of its own, with a copy of the library as the submission.
  mkdir -p "$work/class/own" "$work/elsewhere"
  cp table/*.h table/*.cpp "$work/class/own/"  # the join's internal headers too
  (cd "$work/elsewhere" && "$prefix/bin/dbtable-grade" --jobs 2 "$work/class/own" >summary.txt) ||
    fail "installed dbtable-grade exited with $?"
  # The report up to its total is the grader's; the differential check's
  # section follows it.
  sed '/^>>> TOTAL POINTS: /q' "$work/elsewhere/grades/own/report.txt" |
    cmp - tests/grader/expected/all.txt ||
    fail "installed dbtable-grade: the report differs from the grader's"
  grep -q '), no difference$' "$work/elsewhere/grades/own/report.txt" ||
    fail "installed dbtable-grade: the differential check found a difference in this library"
  echo "consumers: installed dbtable-grade grades from another directory: 100 points"
fi

echo "consumers: find_package(dbtable CONFIG REQUIRED)"
cmake -S examples/consumers/find_package -B "$work/find_package" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find_package"
check_output find_package "$work/find_package/join_example"
check_includes find_package "$work/find_package/include_by_directory"

# SameMajorVersion: a request for another major version must be refused.
if cmake -S examples/consumers/find_package -B "$work/find_package_v2" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DDBTABLE_VERSION=2.0 >"$work/v2.log" 2>&1; then
  fail "find_package(dbtable 2.0) accepted version 1"
fi
grep -q 'compatible with requested version "2.0"' "$work/v2.log" || {
  cat "$work/v2.log" >&2
  fail "find_package(dbtable 2.0) failed for another reason than the version"
}
echo "consumers: find_package(dbtable 2.0) refused, as it should be"

echo "consumers: pkg-config --cflags --libs dbtable"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists dbtable || fail "pkg-config does not find dbtable"
[ "$(pkg-config --modversion dbtable)" = 1.0.0 ] || fail "dbtable.pc has the wrong version"
# shellcheck disable=SC2046  # the flags are meant to split into words
"${CXX:-g++}" -std=c++17 -o "$work/pkg_config_example" examples/join_example.cpp \
  $(pkg-config --cflags --libs dbtable)
check_output pkg-config "$work/pkg_config_example"
# shellcheck disable=SC2046
"${CXX:-g++}" -std=c++17 -o "$work/pkg_config_includes" examples/consumers/include_by_directory.cpp \
  $(pkg-config --cflags --libs dbtable)
check_includes pkg-config "$work/pkg_config_includes"

echo "consumers: add_subdirectory of this checkout"
cmake -S examples/consumers/subdirectory -B "$work/subdirectory" -G Ninja \
  -DDBTABLE_SOURCE_DIR="$repo" >/dev/null
cmake --build "$work/subdirectory"
check_output add_subdirectory "$work/subdirectory/join_example"
check_includes add_subdirectory "$work/subdirectory/include_by_directory"

echo "consumers: a build that grades another implementation installs no dbtable-grader"
# Configured from another directory, with the implementation given relative
# to the source tree.
(cd "$work" && cmake -S "$repo" -B "$work/other_impl" -G Ninja -DDBTABLE_BUILD_TESTS=OFF \
  -DDBTABLE_BUILD_GRADE=OFF -DDBTABLE_BUILD_EXAMPLES=OFF -DDBTABLE_IMPL_DIR=tests/grader/faulty \
  >/dev/null)
cmake --build "$work/other_impl" >/dev/null
cmake --install "$work/other_impl" --prefix "$work/other_prefix" >/dev/null
[ ! -e "$work/other_prefix/bin/dbtable-grader" ] || fail "dbtable-grader installed for another implementation"
"$work/other_impl/grader/grader" | cmp - tests/grader/expected/all.txt ||
  fail "the grader built against tests/grader/faulty does not grade it as the project's library"
echo "consumers: none installed; its grader grades tests/grader/faulty"
