#!/bin/sh
# Compiler driver for "qorvel-pack build --cc": puts a benchmark program's
# object first on the link line, so that its wWinMain takes the place of the
# launcher's while the runtime, the embedded payload and every link setting
# stay the packer's own.
exec "${BENCH_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}" "${BENCH_MAIN_OBJECT:?}" "$@"
