#!/usr/bin/env bash
# Fetches zstd's released source from Debian's source archive at a pinned
# version, checks the upstream tarball against a pinned SHA-256 and unpacks
# only lib/ into third_party/zstd. Nothing of it is ever committed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

version=1.5.4+dfsg2
debian_revision=5
orig=libzstd_${version}.orig.tar.xz
sha256=8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953

dest=$here/third_party/zstd
stamp=$dest/.fetched-$version
[ -f "$stamp" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Derive deb-src entries from the machine's own apt sources, in a private
# apt state so that the system's configuration is left alone.
sources=$work/sources
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$sources.sources"
  list_opt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts")
  mkdir -p "$work/parts" && mv "$sources.sources" "$work/parts/debian.sources"
else
  grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$sources.list"
  list_opt=(-o Dir::Etc::SourceList="$sources.list" -o Dir::Etc::SourceParts=/dev/null)
fi
mkdir -p "$work/lists/partial"
apt_opts=("${list_opt[@]}" -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -qq
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only -qq "libzstd=${version}-${debian_revision}" >/dev/null)

echo "$sha256  $work/$orig" | sha256sum -c --quiet - || {
  echo "fetch-zstd: checksum mismatch for $orig" >&2; exit 1; }

rm -rf "$dest"
mkdir -p "$dest"
tar -xJf "$work/$orig" -C "$dest" --strip-components=1 --wildcards '*/lib/*' '*/LICENSE' '*/COPYING'
touch "$stamp"
echo "fetch-zstd: libzstd $version unpacked into third_party/zstd"
