// Finding and checking a reusing start's directory.
#pragma once
#include "rundir/reuse_check.h"

// Expands the run directory's template into run_state.run_dir, made
// absolute, and checks the directory there as hold_if_complete does. A
// failed expansion is reported and ends the run.
DirCheck find_and_check_reuse_dir();
