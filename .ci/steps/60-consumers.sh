#!/usr/bin/env bash
# Installs dbtable into a temporary prefix and builds examples/join_example.cpp
# the three ways a user takes the library in: find_package against the
# installed package, pkg-config, and add_subdirectory of this checkout. Each
# program must print exactly examples/join_example.expected.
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
if git ls-files --error-unmatch grader/CMakeLists.txt >/dev/null 2>&1; then
  [ -x "$prefix/bin/dbtable-grader" ] || fail "bin/dbtable-grader was not installed"
  last=$("$prefix/bin/dbtable-grader" | tail -n 1) || fail "dbtable-grader exited with $?"
  [[ $last == ">>> TOTAL POINTS: "* ]] || fail "dbtable-grader ended with [$last]"
  echo "consumers: installed dbtable-grader runs: $last"
fi

echo "consumers: find_package(dbtable CONFIG REQUIRED)"
cmake -S examples/consumers/find_package -B "$work/find_package" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find_package"
check_output find_package "$work/find_package/join_example"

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

echo "consumers: add_subdirectory of this checkout"
cmake -S examples/consumers/subdirectory -B "$work/subdirectory" -G Ninja \
  -DDBTABLE_SOURCE_DIR="$repo" >/dev/null
cmake --build "$work/subdirectory"
check_output add_subdirectory "$work/subdirectory/join_example"
