#!/usr/bin/env bash
# Writes the placeholder payload the sweep's launcher is linked around: the
# marker the sweep finds it by, its length (8 bytes little-endian), zeros.
# With FILL (an octal byte such as 253) the zeros are that byte instead: a
# payload of the same length for checking the patched image against a link.
# Usage: make_placeholder.sh OUT LENGTH [FILL]
set -euo pipefail
out=$1 length=$2 fill=${3:-0}
marker='VQZ qorvel sweep placeholder'
{
  printf '%s' "$marker"
  printf '%016x' "$length" | sed 's/../& /g' | awk '{for (i = NF; i > 0; i--) printf "\\x%s", $i}' |
    xargs -0 printf
  head -c $((length - ${#marker} - 8)) /dev/zero | tr '\0' "\\$fill"
} >"$out.tmp"
mv "$out.tmp" "$out"
