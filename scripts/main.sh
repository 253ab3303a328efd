#!/usr/bin/env bash
# The main job from nothing: installs what is missing, builds the packer and
# the launcher, packs the hello sample (a DLL and its data files) into one
# executable and runs it under Wine, then shows that the run left nothing in
# the temporary-files folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
"$here/setup/install.sh"
BUILD_ROOT=$root "$here/scripts/build.sh" >/dev/null

exe=$root/main/hello.exe
mkdir -p "$root/main"
"$root/host/packer/qorvel-pack" build --main "$root/target/samples/hello.dll" \
  --root "$here/samples/hello/data" --sdk "$root/target/sdk" -o "$exe"
echo "packed: $exe ($(stat -c %s "$exe") bytes)"
"$root/host/packer/qorvel-pack" list "$exe"

export QORVEL_WINEPREFIX=$root/target/wineprefix
"$here/tests/wine/start.sh"
trap '"$here/tests/wine/stop.sh"' EXIT
. "$here/tests/wine/env.sh"
temp=$WINEPREFIX/drive_c/users/$(id -un)/Temp
before=$(find "$temp" -maxdepth 1 -name 'onefile_*' 2>/dev/null | wc -l)
echo "--- running under Wine: hello.exe first \"second argument\""
set +e
"$WINE" "$exe" first "second argument" </dev/null
code=$?
set -e
echo "--- exit code: $code"
after=$(find "$temp" -maxdepth 1 -name 'onefile_*' 2>/dev/null | wc -l)
echo "run directories in the temp folder before: $before, after: $after"
[ "$code" = 0 ] && [ "$after" = "$before" ]
