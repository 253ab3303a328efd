#!/usr/bin/env bash
# Builds the trees if needed and runs every benchmark; the report goes to
# results/bench.md with the plot beside it. Options: --quick (small sizes,
# a few minutes), --only b1,b2,b3. BUILD_ROOT as for scripts/build.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
BUILD_ROOT=$root "$here/scripts/build.sh" >/dev/null
exec /usr/bin/python3 "$here/bench/bench.py" --build-root "$root" "$@"
