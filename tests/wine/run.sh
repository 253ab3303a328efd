#!/usr/bin/env bash
# Runs a Windows program under the test prefix. Used as the emulator for
# cross-built tests.
. "$(dirname "$0")/env.sh"
exec "$WINE" "$@"
