#!/usr/bin/env bash
# The library's tests with DBTABLE_JOIN_INDEX_64: every join takes the
# 64-bit row numbers that only right tables of 2^30 rows or more would
# otherwise reach.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset join-index-64
