#!/usr/bin/env bash
# install-packages.sh grader|autograder|test|ci|bench
#
# Installs with apt-get the Debian packages that one kind of run needs and
# this machine lacks, as root or through sudo, and says what it installs; on
# a machine that has them all it does nothing. Each set includes the one
# before it:
#   grader      building the library, the grader and dbtable-grade
#   autograder  the Gradescope autograder's container: grader, and bubblewrap
#   test        building and running every test, the benchmarks included
#   ci          the further checks of .ci/run: sanitizers, lint, valgrind, fuzzing
#   bench       bench/report.sh and the other scripts that rewrite README's figures
set -euo pipefail

# libseccomp-dev: the network filter of dbtable-grade's boxes without a
# sandbox; libssl-dev: the SHA-256 of each graded submission's files;
# libarchive-dev: archives and zips; libtomlplusplus-dev: course files.
grader=(cmake ninja-build g++ libcli11-dev nlohmann-json3-dev libseccomp-dev libssl-dev
        libarchive-dev libtomlplusplus-dev)
# bubblewrap: dbtable-grade's sandbox.
autograder=("${grader[@]}" bubblewrap)
# chromium and a font: the browser test; python3: the JUnit XML check;
# groff-base: the manual test renders the page.
test=("${autograder[@]}" libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
      chromium fonts-dejavu-core python3 groff-base)
ci=("${test[@]}" git clang libclang-rt-14-dev clang-format clang-tidy valgrind pkg-config)
bench=("${ci[@]}" gnuplot-nox)

case "${1:-}" in
  grader) wanted=("${grader[@]}") ;;
  autograder) wanted=("${autograder[@]}") ;;
  test) wanted=("${test[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  bench) wanted=("${bench[@]}") ;;
  *)
    echo "usage: $0 grader|autograder|test|ci|bench" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "install-packages: not a Debian system; make sure these (Debian's names) are installed:" \
    "${wanted[*]}" >&2
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install-packages: these packages are missing and installing them needs root:" \
    "${missing[*]}" >&2
  exit 1
fi
echo "install-packages: installing with apt-get: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-packages: done"
