#!/usr/bin/env bash
# Every test again, built with clang under AddressSanitizer and UBSan.
set -euo pipefail
cmake --workflow --preset asan
