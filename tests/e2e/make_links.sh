#!/bin/sh
# Makes the link test's links on the Linux side, where Wine shows them as
# reparse points: DIR/prepared/dirlink -> DIR/outside (a directory holding
# canary.txt) and DIR/prepared/filelink -> DIR/outside/canary.txt.
# Usage: make_links.sh DIR
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir/outside" "$dir/prepared"
printf canary >"$dir/outside/canary.txt"
ln -s "$dir/outside" "$dir/prepared/dirlink"
ln -s "$dir/outside/canary.txt" "$dir/prepared/filelink"
