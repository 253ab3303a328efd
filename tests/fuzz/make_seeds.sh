#!/usr/bin/env bash
# Writes the fuzzer's seed payloads with the packer: a main library alone,
# one with files in subdirectories and an empty file, one without checksum,
# and one embedded between other bytes the way it sits in an executable.
# Usage: make_seeds.sh QORVEL_PACK SEED_DIR
set -euo pipefail
pack=$1 dir=$2
in=$dir.inputs
rm -rf "$dir" "$in" "$dir.stamp"
mkdir -p "$dir" "$in/root/sub/deeper"
printf 'MZ stand-in main library' >"$in/main.dll"
printf 'alpha' >"$in/root/a.txt"
printf 'bravo bravo bravo bravo' >"$in/root/sub/b.txt"
: >"$in/root/sub/deeper/empty.bin"
seed() { "$pack" payload --main "$in/main.dll" --quiet "${@:2}" -o "$dir/$1"; }
seed main_only.bin --level 1
seed with_files.bin --root "$in/root" --level 3
seed no_checksum.bin --root "$in/root" --level 19 --no-checksum
{ printf 'MZ\x90\0PE\0\0'; head -c 64 /dev/zero; cat "$dir/with_files.bin"; printf '\xff\xfe'; } \
  >"$dir/embedded.exe"
rm -rf "$in"
touch "$dir.stamp"
