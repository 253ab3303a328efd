// Finding the run directory from its template, and checking a reusing
// start's directory.
#pragma once
#include "launcher/rundir/reuse_check.h"

// Expands the run directory's template into run_state.run_dir, made
// absolute. A failed expansion is reported before the partial path is made
// absolute: an empty one (no temporary folder) cannot be, and would end the
// run without the report.
void expand_run_dir();

// Expands the run directory's template into run_state.run_dir, made
// absolute, and checks the directory there as hold_if_complete does. A
// failed expansion is reported and ends the run. A directory found complete
// where the environment's folder variables point, whose marker names that
// path, is the answer without the shell; in every other case the shell's
// folder is.
DirCheck find_and_check_reuse_dir();
