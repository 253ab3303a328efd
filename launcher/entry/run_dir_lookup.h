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
// path, is the answer without the shell. When nothing is where the
// environment's folder variables point, the answer is `missing` for that
// guessed path at once, the shell not yet asked and the known directories
// seeded from the environment: the caller unpacks there, calls
// ask_shell_for_run_dir once its threads run, and then
// guessed_run_dir_confirmed.
DirCheck find_and_check_reuse_dir();

// Starts the shell's expansion of a guess taken by find_and_check_reuse_dir;
// nothing otherwise. Meant as the unpacking's spare-processor hook: the
// worker threads run already, and under Wine the shell's work (tens of
// milliseconds of processor time) then takes no processor from them.
void ask_shell_for_run_dir();

// True when the run directory was not a guess or the shell names the same
// path. Otherwise `target` becomes the shell's directory, made absolute:
// what was unpacked for the guess must go.
bool guessed_run_dir_confirmed(wchar_t* target);
