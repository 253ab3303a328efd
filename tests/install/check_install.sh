#!/usr/bin/env bash
# One `cmake --install` of the target tree into a scratch prefix (which runs
# the host tree's install too), then a consumer project of its own,
# configured against that prefix, finds the package, packs its application
# with qorvel_add_onefile, and the result runs under Wine.
#   check_install.sh TARGET_BUILD TOOLCHAIN_FILE VERSION WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_version.sh"
target_build=$1 toolchain=$2 version=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$target_build" --prefix "$prefix" >"$work/install.log"

check_version "$prefix/bin/qorvel-pack" "$version"

# Nothing may show the packer its SDK: it has to find the installed one.
unset QORVEL_SDK QORVEL_CC
cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log"
if ! grep -qx -- "-- Found Qorvel $version" "$work/configure.log"; then
  echo "FAIL: the consumer did not find Qorvel $version:"
  cat "$work/configure.log"
  exit 1
fi
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

out=$("$here/run_packed.sh" "$work/consumer/greeter_app.exe" one "two words")
expected=$'hello from a project of its own\nexit code 70003'
if [ "$out" != "$expected" ]; then
  echo "FAIL: the consumer's application printed:"
  echo "$out"
  echo "expected:"
  echo "$expected"
  exit 1
fi
echo "consumer project packed with the installed qorvel $version and ran"
