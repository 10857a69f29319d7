#!/bin/bash
# PrairieLearn's entrypoint for a db_table question: put it in the
# question's tests/ folder (PrairieLearn mounts that at /grade/tests), with
# the course's course.toml beside it if it has one. The image (info.json's
# externalGradingOptions.image) is one with dbtable-grade installed, built
# from this project: scripts/install-packages.sh autograder, then CMake.
# dbtable-grade grades /grade/student and writes /grade/results/results.json
# whatever the grade; only a grader that could not start leaves no result,
# and then this script writes one that says so.
set -u
root="${PRAIRIELEARN_ROOT:-/grade}"
grade=(dbtable-grade --prairielearn)
if [ -f "$root/tests/course.toml" ]; then
  grade+=(--course "$root/tests/course.toml")
fi
"${grade[@]}"
status=$?
if [ ! -f "$root/results/results.json" ]; then
  mkdir -p "$root/results"
  printf '{"gradable": false, "score": 0, "message": "dbtable-grade exited with %d and wrote no result", "format_errors": ["the grader failed"]}\n' \
    "$status" > "$root/results/results.json"
fi
exit 0
