#!/usr/bin/env bash
# Creates the prefix once and starts a persistent wineserver for a test run.
# Wine's helper processes inherit the standard handles of whoever starts them,
# so they are started here with /dev/null; later runs reuse them.
set -eu
. "$(dirname "$0")/env.sh"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
fi
"$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1
