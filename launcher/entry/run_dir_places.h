// The places a run may unpack to: the run directory's template first, then
// the build's fallbacks (--run-dir-fallback), tried in order while the
// system's policy refuses to run the application from one.
#pragma once
#include <stdint.h>

// The templates the build names, the run directory's included.
int run_dir_place_count();

// Parent: makes the `place`-th template (0: the run directory's) the one
// the run directory is expanded from, and names it to the children created
// from now on.
void use_run_dir_place(int place);

// Child: takes the template its parent named. False when the name is no
// place of this build: a parent of this payload never wrote it.
bool use_parents_run_dir_place();

// The template the run directory is expanded from.
const wchar_t* run_dir_template_in_use();

// Parent: the policy refused the application (`error`) in `dir`, expanded
// from the template in use. Remembered for the report; at the last place,
// the report names every place tried and the fixes, and the run ends with
// exit code 2. Before another place, the stored variables the application
// was given are taken back (restore_own_environment). The caller has
// removed, or let go of, the directory.
void refused_by_policy_at(const wchar_t* dir, uint32_t error);
