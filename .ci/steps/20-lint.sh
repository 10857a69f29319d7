#!/usr/bin/env bash
# Style and static checks over every tracked C++ file:
#  - clang-format (.clang-format) must leave each file as it is; regions
#    between "// clang-format off" and "// clang-format on" are left alone;
#  - clang-tidy (.clang-tidy, and the .clang-tidy files of subfolders) must
#    report nothing, with every warning an error, using the compile commands
#    of the dev preset.
# Files are taken from git, so sources that arrive later are checked as soon
# as they are tracked; in a copy of the tree without its git history (an
# exported archive), every source outside build/ is checked instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd -P)

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.cpp' '*.cc' '*.cxx' '*.h' '*.hpp')
else
  mapfile -t sources < <(find . -path ./build -prune -o -path ./.git -prune -o -type f \
    \( -name '*.cpp' -o -name '*.cc' -o -name '*.cxx' -o -name '*.h' -o -name '*.hpp' \) \
    -print | sed 's|^\./||' | sort)
fi
if ((${#sources[@]} == 0)); then
  echo "lint: no C++ files tracked" >&2
  exit 1
fi

echo "lint: clang-format over ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}"

db=build/dev/compile_commands.json
if [ ! -f "$db" ]; then
  cmake --preset dev >/dev/null
fi
# Generated sources and headers must exist before clang-tidy reads the files.
cmake --build --preset dev

# Headers are checked through the files that include them (HeaderFilterRegex);
# every tracked source file must be compiled by the dev preset, so that none
# goes unchecked without notice. Fuzz harnesses need clang's libFuzzer and are
# built by the fuzz preset only; they are checked with its compile commands.
units=()
fuzz_units=()
unbuilt=()
for f in "${sources[@]}"; do
  case "$f" in *.h | *.hpp) continue ;; esac
  # examples/class/ is a class of students' submissions, graded by the quick
  # start and its test, one of which does not compile: formatted, not built.
  [[ $f == examples/class/* ]] && continue
  if grep -qF "\"$root/$f\"" "$db"; then
    units+=("$f")
  elif [[ $f == fuzz/* ]]; then
    fuzz_units+=("$f")
  else
    unbuilt+=("$f")
  fi
done
if ((${#unbuilt[@]})); then
  echo "lint: these sources are not built by the dev preset and so cannot be checked:" >&2
  printf '  %s\n' "${unbuilt[@]}" >&2
  exit 1
fi

# clang-tidy notes on standard error how many warnings it found in system
# headers and suppressed; only the warnings that count are shown.
run_tidy() {
  local build_dir=$1
  shift
  printf '%s\n' "$@" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$build_dir" --quiet --warnings-as-errors='*' \
      2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2)
}

echo "lint: clang-tidy over ${#units[@]} files"
run_tidy build/dev "${units[@]}"

if ((${#fuzz_units[@]})); then
  fuzz_db=build/fuzz/compile_commands.json
  cmake --preset fuzz >/dev/null
  for f in "${fuzz_units[@]}"; do
    grep -qF "\"$root/$f\"" "$fuzz_db" || unbuilt+=("$f")
  done
  if ((${#unbuilt[@]})); then
    echo "lint: these sources are not built by the fuzz preset and so cannot be checked:" >&2
    printf '  %s\n' "${unbuilt[@]}" >&2
    exit 1
  fi
  echo "lint: clang-tidy over ${#fuzz_units[@]} fuzz harnesses"
  run_tidy build/fuzz "${fuzz_units[@]}"
fi
echo "lint: clean"
