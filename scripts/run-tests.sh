#!/usr/bin/env bash
# Installs what the machine lacks, builds everything and runs every test. The
# same as `cmake --workflow --preset test` on a machine that has the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh test
cmake --workflow --preset test
