#!/usr/bin/env bash
# Runs the payload reader fuzzer from its seeds on a fresh working corpus, so
# that every run starts alike. Usage: run_fuzz.sh FUZZER SEED_DIR WORK_DIR
# [libFuzzer options, e.g. -runs=20000 -seed=1 or -max_total_time=600].
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
exec "$fuzzer" "$@" "$work" "$seeds"
