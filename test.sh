#!/usr/bin/env bash
# Builds Trimbo and all of its tests (installing missing packages first), then runs every test.
# The exit code is the test result.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/build"
cd "$root/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@"
