#!/usr/bin/env bash
# Fails unless the launcher SDK archive carries no member dates or owners
# and two packs of the same inputs, with different thread counts, scratch
# directories and clock seconds, give byte-identical executables.
set -euo pipefail
pack=$1 sdk=$2 main=$3 icon=$4 work=$5 ar=$6
rm -rf "$work" && mkdir -p "$work/tmp1" "$work/tmp2"

members=$("$ar" tv "$sdk/libqorvel_launcher.a")
stamped=$(grep -v ' 0/0 .* Jan  1 00:00 1970 ' <<<"$members" || true)
if [ -n "$stamped" ]; then
  echo "SDK archive members with a date or owner:"
  echo "$stamped"
  exit 1
fi

build() {  # output, threads, scratch directory
  TMPDIR=$3 "$pack" build --main "$main" --sdk "$sdk" --icon "$icon" --level 3 --threads "$2" \
    --quiet -o "$1"
}
build "$work/first.exe" 1 "$work/tmp1"
start=$(date +%s)
while [ "$(date +%s)" = "$start" ]; do sleep 0.1; done
build "$work/second.exe" 2 "$work/tmp2"
cmp "$work/first.exe" "$work/second.exe"
echo "reproducible: $(stat -c %s "$work/first.exe") bytes, SDK archive without dates"
