#!/usr/bin/env bash
# Fails unless every image named imports from KERNEL32.dll and SHELL32.dll
# only (no C runtime DLL or anything else).
set -u
objdump=$1; shift
status=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | awk '/DLL Name:/{print $3}')
  [ -n "$dlls" ] || { echo "$exe: no import table found"; status=1; continue; }
  for dll in $dlls; do
    case "${dll^^}" in
      KERNEL32.DLL|SHELL32.DLL) ;;
      *) echo "$exe imports $dll"; status=1 ;;
    esac
  done
done
[ $status = 0 ] && echo "imports ok: $*"
exit $status
