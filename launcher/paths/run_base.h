// QORVEL_RUN_BASE: a folder an administrator names, without a rebuild, to
// take the place of {TEMP} and {CACHE_DIR} in the run directory's template
// (launcher/paths/expand.h). It is used only when it is an absolute path on
// a local drive naming a plain folder (no link or junction on the way)
// owned by the user, as the places it replaces are; anything else is
// refused with one warning line and the start goes on from the built-in
// places.
#pragma once

// A parent start's choice: reads QORVEL_RUN_BASE and checks it (a refusal
// writes the warning on standard error), then hands the choice to the
// child as QORVEL_ONEFILE_RUN_BASE, set to the folder or removed, so that
// both expand the template alike whatever the environment holds later.
void choose_run_base();

// A start that may be a child: the parent's choice from
// QORVEL_ONEFILE_RUN_BASE, checked again (a variable is input like any
// other), without a warning. Refused, it is none.
void take_parents_run_base();

// The folder chosen for this start, without a final backslash, or null.
const wchar_t* run_base();
