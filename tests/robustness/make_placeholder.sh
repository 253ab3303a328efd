#!/usr/bin/env bash
# Writes the placeholder payload the sweep's launcher is linked around: the
# marker the sweep finds it by, its length (8 bytes little-endian), zeros.
# Usage: make_placeholder.sh OUT LENGTH
set -euo pipefail
out=$1 length=$2
marker='VQZ qorvel sweep placeholder'
{
  printf '%s' "$marker"
  printf '%016x' "$length" | sed 's/../& /g' | awk '{for (i = NF; i > 0; i--) printf "\\x%s", $i}' |
    xargs -0 printf
  head -c $((length - ${#marker} - 8)) /dev/zero
} >"$out.tmp"
mv "$out.tmp" "$out"
