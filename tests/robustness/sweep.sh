#!/usr/bin/env bash
# The big mutation sweep, outside the test suite: builds what it needs, starts
# Wine's server for the target tree's prefix and runs the sweep.
# Usage: tests/robustness/sweep.sh [CASES [SEED]]   (defaults: 1000 cases, seed 7)
# BUILD_ROOT as for scripts/build.sh. Payloads of failed cases are kept in
# $BUILD_ROOT/sweep-failures.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${BUILD_ROOT:-$here/build}
cases=${1:-1000} seed=${2:-7}
BUILD_ROOT=$root "$here/scripts/build.sh" >/dev/null
export QORVEL_WINEPREFIX=$root/target/wineprefix
"$here/tests/wine/start.sh"
trap '"$here/tests/wine/stop.sh"' EXIT
dir=$root/target/tests/robustness
"$here/tests/wine/run.sh" "$dir/robustness_sweep.exe" --launcher "Z:$dir/sweep_launcher.exe" \
  --main "Z:$dir/sweep_app.dll" --cases "$cases" --seed "$seed" --keep "Z:$root/sweep-failures" \
  </dev/null
