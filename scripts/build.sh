#!/usr/bin/env bash
# Configures and builds both trees: build/host (packer, host tests) and
# build/target (launcher SDK, target tests). BUILD_ROOT overrides build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
jobs=${JOBS:-$(nproc)}
cmake -S "$here" -B "$root/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/host" -j "$jobs"
cmake -S "$here" -B "$root/target" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DQORVEL_HOST_BUILD="$root/host" >/dev/null
cmake --build "$root/target" -j "$jobs"
