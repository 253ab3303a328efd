# Sourced by the install tests.

fail() {
  echo "FAIL: $*"
  exit 1
}

# Both --version and -V must print "qorvel-pack VERSION".
check_version() {
  local packer=$1 version=$2 option out
  for option in --version -V; do
    out=$("$packer" "$option")
    [ "$out" = "qorvel-pack $version" ] ||
      fail "$packer $option printed \"$out\", expected \"qorvel-pack $version\""
  done
}
