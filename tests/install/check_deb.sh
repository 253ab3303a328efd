#!/usr/bin/env bash
# The Debian package: built by CPack from the target tree (which installs the
# host tree's part too), its metadata and contents, whether apt would install
# it here, and packing an application with the packer and SDK unpacked from
# it into a scratch root.
#   check_deb.sh TARGET_BUILD VERSION WORK_DIR MAIN_DLL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
target_build=$1 version=$2 work=$3 main_dll=$4
rm -rf "$work" && mkdir -p "$work"

arch=$(dpkg --print-architecture)
cpack -G DEB --config "$target_build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
deb=$work/qorvel_${version}_$arch.deb
[ -f "$deb" ] || fail "no $deb; cpack wrote: $(ls "$work")"

dpkg-deb --info "$deb" >"$work/info.txt"
for field in "Package: qorvel" "Version: $version" "Architecture: $arch" "Section: devel"; do
  grep -qx " $field" "$work/info.txt" || fail "no \"$field\" in the package's control file"
done
# What the packer needs at run time: the MinGW linker driver and binutils
# that `build` runs, and the libraries the packer itself loads.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for package in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libzstd1 libpng16-16 libssl3; do
  grep -qx -- "$package" <<<"$depends" || fail "Depends lacks $package: $(dpkg-deb -f "$deb" Depends)"
done
# Signing runs osslsigncode, which packing does without.
dpkg-deb -f "$deb" Suggests | grep -qw osslsigncode || fail "Suggests lacks osslsigncode"

# Every file lies under the tool's own places, and the SDK directory holds
# exactly what the build's SDK holds.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files.txt"
stray=$(grep -v -e '^\./usr/bin/qorvel-pack$' -e '^\./usr/share/qorvel/sdk/' \
  -e '^\./usr/lib/cmake/Qorvel/' -e '^\./usr/share/man/man1/qorvel-pack\.1\.gz$' \
  "$work/files.txt" || true)
[ -z "$stray" ] || fail "files outside the tool's places: $stray"
for file in ./usr/bin/qorvel-pack ./usr/share/man/man1/qorvel-pack.1.gz \
  ./usr/lib/cmake/Qorvel/QorvelConfig.cmake ./usr/lib/cmake/Qorvel/QorvelConfigVersion.cmake \
  ./usr/lib/cmake/Qorvel/QorvelTargets.cmake ./usr/lib/cmake/Qorvel/QorvelOnefile.cmake; do
  grep -qx -- "$file" "$work/files.txt" || fail "the package lacks $file"
done
sdk_in_deb=$(sed -n 's|^\./usr/share/qorvel/sdk/||p' "$work/files.txt")
sdk_built=$(cd "$target_build/sdk" && find . -type f | sed 's|^\./||' | sort)
[ "$sdk_in_deb" = "$sdk_built" ] || fail "SDK in the package: [$sdk_in_deb], built: [$sdk_built]"

# apt resolves the dependencies against this machine's package lists and
# installed packages, without installing anything.
apt-get install -s "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt would not install $deb"; }
grep -q '^Inst qorvel ' "$work/apt.log" || { cat "$work/apt.log"; fail "apt would not install qorvel"; }

root=$work/root
dpkg-deb -x "$deb" "$root"
packer=$root/usr/bin/qorvel-pack
check_version "$packer" "$version"
/usr/bin/python3 "$here/check_man_page.py" "$packer" "$root/usr/share/man/man1/qorvel-pack.1.gz"

# No --sdk and no QORVEL_SDK: the unpacked packer finds the unpacked SDK.
unset QORVEL_SDK QORVEL_CC
"$packer" build --main "$main_dll" --level 3 --quiet -o "$work/app.exe"
out=$("$here/run_packed.sh" "$work/app.exe" return 70001)
[ "$out" = "exit code 70001" ] || fail "the application packed from the unpacked tree printed: $out"
echo "qorvel_${version}_$arch.deb checked; packed and ran an application from its unpacked tree"
