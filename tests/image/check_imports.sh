#!/usr/bin/env bash
# Fails unless every image named imports from KERNEL32.dll and SHELL32.dll
# only (no C runtime DLL or anything else). Packed launchers (*_onefile.exe)
# must also import the library-loading functions of KERNEL32 that set the
# minimum system: Windows 8, or Windows 7 with the library-loading update
# (KB2533623). A launcher that stops importing them (looking them up at run
# time instead) changes that minimum, and docs/design.md with it.
set -u
objdump=$1; shift
loader_functions="AddDllDirectory SetDefaultDllDirectories"
status=0
for exe in "$@"; do
  table=$("$objdump" -p "$exe")
  dlls=$(awk '/DLL Name:/{print $3}' <<<"$table")
  [ -n "$dlls" ] || { echo "$exe: no import table found"; status=1; continue; }
  for dll in $dlls; do
    case "${dll^^}" in
      KERNEL32.DLL|SHELL32.DLL) ;;
      *) echo "$exe imports $dll"; status=1 ;;
    esac
  done
  case "$exe" in
    *_onefile.exe)
      kernel32=$(awk '/DLL Name:/{in_k = (toupper($3) == "KERNEL32.DLL")} in_k && NF >= 3 {print $3}' <<<"$table")
      for name in $loader_functions; do
        grep -qx "$name" <<<"$kernel32" || { echo "$exe does not import $name"; status=1; }
      done ;;
  esac
done
[ $status = 0 ] && echo "imports ok: $*" && echo "launchers import $loader_functions from KERNEL32.dll"
exit $status
