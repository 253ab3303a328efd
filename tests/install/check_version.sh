# Sourced: check_version PACKER VERSION fails unless both --version and -V
# print "qorvel-pack VERSION".
check_version() {
  local option out
  for option in --version -V; do
    out=$("$1" "$option")
    if [ "$out" != "qorvel-pack $2" ]; then
      echo "FAIL: $1 $option printed \"$out\", expected \"qorvel-pack $2\""
      return 1
    fi
  done
}
