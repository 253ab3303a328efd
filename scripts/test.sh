#!/usr/bin/env bash
# The whole test suite from nothing: installs what is missing, builds both
# trees, runs the host tests and the target tests under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
"$here/setup/install.sh"
BUILD_ROOT=$root "$here/scripts/build.sh"
status=0
ctest --test-dir "$root/host" --output-on-failure -j "$(nproc)" || status=1
ctest --test-dir "$root/target" --output-on-failure || status=1
exit $status
