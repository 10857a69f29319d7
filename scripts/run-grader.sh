#!/usr/bin/env bash
# Installs what the machine lacks, builds the grader against the project's
# own library and runs every scenario: the report ends with
# ">>> TOTAL POINTS: 100". The same as `cmake --workflow --preset grader` on
# a machine that has the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh grader
cmake --workflow --preset grader
