#!/usr/bin/env bash
# Stops the persistent wineserver of the test prefix.
. "$(dirname "$0")/env.sh"
wineserver -k </dev/null >/dev/null 2>&1 || true
