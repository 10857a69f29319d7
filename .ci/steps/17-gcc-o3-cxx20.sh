#!/usr/bin/env bash
# Every test again, built by g++ at -O3 (the Release build type) as C++20,
# warnings as errors: the optimiser's deeper inlining brings warnings of its
# own (-Wrestrict, -Wstringop-overflow, ...) that -O2 builds never see.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset gcc-o3-cxx20
