#!/usr/bin/env bash
# readme-block.sh NAME [FILE]
#
# Replaces what stands between the lines "<!-- BEGIN NAME ... -->" and
# "<!-- END NAME -->" of FILE (README.md by default) with standard input,
# keeping both marker lines. The commands that measure a figure of README
# rewrite it this way, so that no figure outlives the run that made it.
set -euo pipefail
name=${1:?usage: readme-block.sh NAME [FILE]}
file=${2:-README.md}
grep -q "^<!-- BEGIN $name " "$file" && grep -q "^<!-- END $name -->" "$file" || {
  echo "readme-block: $file has no block $name" >&2
  exit 1
}
new=$(mktemp)
trap 'rm -f "$new"' EXIT
cat >"$new"
awk -v name="$name" -v new="$new" '
  index($0, "<!-- BEGIN " name " ") == 1 { print; while ((getline line < new) > 0) print line; skip = 1; next }
  $0 == "<!-- END " name " -->" { skip = 0 }
  !skip { print }
' "$file" >"$file.tmp"
mv "$file.tmp" "$file"
