#!/usr/bin/env bash
# gradescope_fixture.sh SOURCE_DIR BUILD_DIR WORK_DIR [--build]
#
# Builds the Gradescope autograder zip with scripts/gradescope-autograder.sh
# and runs it as Gradescope would, in throwaway roots laid out as its
# container is (WORK_DIR/CASE/autograder/{source,submission,results}): setup.sh,
# then run_autograder, for three submissions:
#   good      this project's library
#   faulty    one that throws from set() on the value "a+b"
#   crashing  one that dereferences a null pointer in get(col, 10), graded
#             where bubblewrap is refused, as in a container without user
#             namespaces
# setup.sh installs the dbtable-grade of BUILD_DIR, except that with --build
# it builds the good case's from the zip's sources, as in the container.
# Then, graded by the dbtable-grade of BUILD_DIR, an upload made to steer
# run_autograder's choice of the folder to grade:
#   newline   no library at its top; the do-nothing stub in a folder below
#             one whose name is "x", a newline, and the path of the
#             autograder's own library (the path this case's root gives it)
# Then two zips built with --course (see the course cases below), graded
# by the dbtable-grade of BUILD_DIR.
# Then run_autograder's choice of sandbox, with stand-ins for dbtable-grade
# that record their arguments in results.json's output, and the first line
# of the database.cpp they were given:
#   refused   one whose sandboxed run does not start
#   works     one whose sandboxed run grades
# and its choice of folder, with the second stand-in, for uploads with no
# library at their top:
#   folder         one folder that holds it ("// upload: mine")
#   link-out       that folder, and a link to the autograder's own library
#   link-only      a link to the autograder's library, and a folder whose
#                  database.cpp is a link to the autograder's
#   control-bytes  one folder whose name holds control bytes and a byte
#                  above 0x7f ("// upload: control")
#   two-folders    two folders that hold it, one named "b", a newline, "c",
#                  a tab and byte 0xff
# The Debian packages are there already, so setup.sh installs none.
#
# Leaves in WORK_DIR/CASE: stdout.txt and status.txt of run_autograder; in
# WORK_DIR: uid.txt (the user the fixture ran as) and sandbox.txt (yes when
# bubblewrap works for the user run_autograder grades as).
set -euo pipefail

src=$1
build=$2
work=$3
real_build=${4:-}

rm -rf "$work"
mkdir -p "$work"
bash "$src/scripts/gradescope-autograder.sh" --visibility after_published \
  --out "$work/autograder.zip"

id -u >"$work/uid.txt"
# As root, dbtable-grade's boxes run under uids of their own where other
# users may enter the system's directories; a uid like theirs tries bwrap.
as_user=()
if [ "$(id -u)" -eq 0 ] && [ "$(stat -c %A / | cut -c10)" = x ] &&
  [ "$(stat -c %A /usr | cut -c10)" = x ] && [ "$(stat -c %A /usr/bin | cut -c10)" = x ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
if "${as_user[@]}" bwrap --unshare-all --die-with-parent --ro-bind / / /bin/true 2>/dev/null; then
  echo yes >"$work/sandbox.txt"
else
  echo no >"$work/sandbox.txt"
fi

# A bubblewrap that fails as it does where user namespaces are turned off,
# where a box's own uid can run it (the work directory may be in a home).
no_userns=$(mktemp -d "${TMPDIR:-/tmp}/dbtable-no-userns.XXXXXX")
trap 'rm -rf "$no_userns"' EXIT
chmod 755 "$no_userns"
printf '#!/bin/sh\necho "bwrap: No permissions to create new namespace" >&2\nexit 1\n' \
  >"$no_userns/bwrap"
chmod 755 "$no_userns/bwrap"

for case in good faulty crashing; do
  root="$work/$case/autograder"
  mkdir -p "$root/source" "$root/submission" "$root/results"
  (cd "$root/source" && cmake -E tar xf "$work/autograder.zip")
  # Gradescope copies run_autograder to the top of the directory.
  cp "$root/source/run_autograder" "$root/run_autograder"

  cp "$src"/table/* "$root/submission/"
  cpp="$root/submission/database.cpp"
  case $case in
    faulty)
      sed -i '/^void db_table::set(std::string col, size_t row, std::string value) {$/a\
  if (value == "a+b") throw std::runtime_error("faulty");' "$cpp"
      sed -i '1i #include <stdexcept>' "$cpp"
      ;;
    crashing)
      sed -i '/^std::string db_table::get(std::string col, size_t row) {$/a\
  if (row == 10) { volatile int* p = nullptr; *p = 1; }' "$cpp"
      ;;
  esac
  if cmp -s "$cpp" "$src/table/database.cpp" && [ "$case" != good ]; then
    echo "gradescope_fixture: the $case patch did not apply" >&2
    exit 1
  fi

  if [ "$case" = good ] && [ "$real_build" = --build ]; then
    AUTOGRADER_ROOT=$root DBTABLE_GRADE_JOBS=4 bash "$root/source/setup.sh" \
      >"$work/$case/setup.txt" 2>&1
  else
    AUTOGRADER_ROOT=$root DBTABLE_GRADE_BUILD_DIR=$build bash "$root/source/setup.sh" \
      >"$work/$case/setup.txt" 2>&1
  fi

  path=$PATH
  [ "$case" = crashing ] && path="$no_userns:$PATH"
  status=0
  (cd "$root" && env PATH="$path" AUTOGRADER_ROOT="$root" "$root/run_autograder") \
    >"$work/$case/stdout.txt" 2>&1 || status=$?
  echo "$status" >"$work/$case/status.txt"
done

# The course cases: zips built with --course and no --visibility, set up
# from BUILD_DIR and run on this project's library.
#   course      points of its own for scenario 1 and the check, the check
#               visible, the results after_due_date
#   bad-course  a misspelt key, which dbtable-grade refuses
printf '[scenario.1]\npoints = 25\n[check]\npoints = 10\nvisibility = "visible"\n[gradescope]\nvisibility = "after_due_date"\n' \
  >"$work/course.toml"
printf '[check]\npionts = 10\n' >"$work/bad-course.toml"
for case in course bad-course; do
  bash "$src/scripts/gradescope-autograder.sh" --course "$work/$case.toml" \
    --out "$work/$case.zip" >/dev/null
  root="$work/$case/autograder"
  mkdir -p "$root/source" "$root/submission" "$root/results"
  (cd "$root/source" && cmake -E tar xf "$work/$case.zip")
  cp "$root/source/run_autograder" "$root/run_autograder"
  cp "$src"/table/* "$root/submission/"
  AUTOGRADER_ROOT=$root DBTABLE_GRADE_BUILD_DIR=$build bash "$root/source/setup.sh" \
    >"$work/$case/setup.txt" 2>&1
  status=0
  (cd "$root" && env AUTOGRADER_ROOT="$root" "$root/run_autograder") \
    >"$work/$case/stdout.txt" 2>&1 || status=$?
  echo "$status" >"$work/$case/status.txt"
done

# The newline case: the first of its folder's lines, sorted, would be the
# autograder's own library.
root="$work/newline/autograder"
mkdir -p "$root/source" "$root/submission" "$root/results"
(cd "$root/source" && cmake -E tar xf "$work/autograder.zip")
cp "$root/source/run_autograder" "$root/run_autograder"
hidden="$root/submission/x"$'\n'"$root/source/dbtable/table"
mkdir -p "$hidden"
cp "$src/table/database.h" "$src/table/exceptions.h" "$hidden/"
cp "$src/tests/grade/stub/database.cpp" "$hidden/"
AUTOGRADER_ROOT=$root DBTABLE_GRADE_BUILD_DIR=$build bash "$root/source/setup.sh" \
  >"$work/newline/setup.txt" 2>&1
status=0
(cd "$root" && env AUTOGRADER_ROOT="$root" "$root/run_autograder") \
  >"$work/newline/stdout.txt" 2>&1 || status=$?
echo "$status" >"$work/newline/status.txt"

# A stand-in for dbtable-grade. With --gradescope it writes results.json,
# whose output is its arguments, into the directory after --out, or fails
# as a sandbox that cannot start does.
write_stand_in() {
  local file=$1 refuses=$2
  cat >"$file" <<STAND_IN
#!/usr/bin/env bash
refuses=$refuses
STAND_IN
  cat >>"$file" <<'STAND_IN'
case "$1" in
  --check-sandbox) [ "$refuses" = yes ] && exit 1; exit 0 ;;
esac
out=
no_sandbox=no
prev=
for a in "$@"; do
  [ "$prev" = --out ] && out=$a
  [ "$a" = --no-sandbox ] && no_sandbox=yes
  prev=$a
done
if [ "$refuses" = yes ] && [ "$no_sandbox" = no ]; then
  echo "dbtable-grade: cannot start bubblewrap" >&2
  exit 1
fi
cpp="${@: -1}/database.cpp"
first=nothing
[ -f "$cpp" ] && first=$(head -n 1 "$cpp" | tr -cd 'A-Za-z0-9 :_.-')
printf '{"score": 0, "output": "%s; database.cpp: %s", "tests": []}\n' "$*" "$first" \
  >"$out/results.json"
STAND_IN
  chmod 755 "$file"
}

for case in refused works; do
  root="$work/$case/autograder"
  mkdir -p "$root/source" "$root/submission" "$root/results" "$root/dbtable-grade/bin"
  (cd "$root/source" && cmake -E tar xf "$work/autograder.zip")
  cp "$root/source/run_autograder" "$root/run_autograder"
  cp "$src"/table/* "$root/submission/"
  case $case in
    refused) write_stand_in "$root/dbtable-grade/bin/dbtable-grade" yes ;;
    works) write_stand_in "$root/dbtable-grade/bin/dbtable-grade" no ;;
  esac
  status=0
  (cd "$root" && env AUTOGRADER_ROOT="$root" "$root/run_autograder") \
    >"$work/$case/stdout.txt" 2>&1 || status=$?
  echo "$status" >"$work/$case/status.txt"
done

# An upload for each case of the choice of folder: database.h and
# exceptions.h beside a database.cpp whose first line is "// upload: NAME".
library() {
  mkdir -p "$1"
  cp "$src/table/database.h" "$src/table/exceptions.h" "$1/"
  { echo "// upload: $2"; cat "$src/table/database.cpp"; } >"$1/database.cpp"
}

for case in folder link-out link-only control-bytes two-folders; do
  root="$work/$case/autograder"
  upload="$root/submission"
  mkdir -p "$root/source" "$upload" "$root/results" "$root/dbtable-grade/bin"
  (cd "$root/source" && cmake -E tar xf "$work/autograder.zip")
  cp "$root/source/run_autograder" "$root/run_autograder"
  write_stand_in "$root/dbtable-grade/bin/dbtable-grade" no
  own="$root/source/dbtable/table"
  case $case in
    folder) library "$upload/mine" mine ;;
    link-out)
      library "$upload/mine" mine
      ln -s "$own" "$upload/lib"
      ;;
    link-only)
      ln -s "$own" "$upload/lib"
      mkdir -p "$upload/mine"
      cp "$src/table/database.h" "$src/table/exceptions.h" "$upload/mine/"
      ln -s "$own/database.cpp" "$upload/mine/database.cpp"
      ;;
    control-bytes) library "$upload/ctl"$'\x01\t\r\x1b[2J\x7f\xff' control ;;
    two-folders)
      library "$upload/a" a
      library "$upload/b"$'\nc\t\xff' b
      ;;
  esac
  status=0
  (cd "$root" && env AUTOGRADER_ROOT="$root" "$root/run_autograder") \
    >"$work/$case/stdout.txt" 2>&1 || status=$?
  echo "$status" >"$work/$case/status.txt"
done
