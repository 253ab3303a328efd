#!/usr/bin/env bash
# Runs a packed executable under the test prefix's Wine from a scratch
# directory in the Wine temp folder (never from the build tree) and prints
# its output, then "exit code N" with N as Windows reports it: cmd's
# ERRORLEVEL holds all 32 bits, a Unix exit status only the low 8.
#   run_packed.sh EXE [ARG...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../wine/env.sh"
exe=$1
shift
temp=$WINEPREFIX/drive_c/users/$(id -un)/Temp
mkdir -p "$temp"
scratch=$(mktemp -d "$temp/install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$exe" "$scratch/app.exe"
line=app.exe
for arg in "$@"; do line+=" \"$arg\""; done
printf '@%s\r\n@echo exit code %%ERRORLEVEL%%\r\n' "$line" >"$scratch/run.bat"
cd "$scratch"
# cmd ends with the batch's last ERRORLEVEL, cut to 8 bits on this side.
{ "$WINE" cmd /c run.bat </dev/null || true; } | tr -d '\r'
