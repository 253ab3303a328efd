#!/usr/bin/env bash
# One `cmake --install` of the target tree into a scratch prefix (which runs
# the host tree's install too), then a consumer project of its own,
# configured against that prefix, finds the package, packs its application
# with qorvel_add_onefile, and the result runs under Wine.
#   check_install.sh TARGET_BUILD TOOLCHAIN_FILE VERSION WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
target_build=$1 toolchain=$2 version=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$target_build" --prefix "$prefix" >"$work/install.log"

check_version "$prefix/bin/qorvel-pack" "$version"

# Nothing may show the packer its SDK: it has to find the installed one.
unset QORVEL_SDK QORVEL_CC
cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log"
grep -qx -- "-- Found Qorvel $version" "$work/configure.log" ||
  { cat "$work/configure.log"; fail "the consumer did not find Qorvel $version"; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

out=$("$here/run_packed.sh" "$work/consumer/greeter_app.exe" one "two words")
expected=$'hello from a project of its own\nexit code 70003'
[ "$out" = "$expected" ] || fail "the consumer's application printed [$out], expected [$expected]"
echo "consumer project packed with the installed qorvel $version and ran"
