#!/usr/bin/env bash
# Builds Trimbo (installing missing packages first) and runs it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/build" --target trimbo
exec "$root/build/trimbo" "$@"
