#!/usr/bin/env bash
# Every test again, built by g++ at -O3 (the Release build type) as C++20,
# warnings as errors: the optimiser's deeper inlining brings warnings of its
# own (-Wstringop-overflow, -Warray-bounds, ...) that -O2 builds never see.
# -Wrestrict is off there: at -O3 g++ 12 reports overlapping copies inside
# std::string's own assignments that cannot happen (GCC bug 105651).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset gcc-o3-cxx20
