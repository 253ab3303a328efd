// Marking the run directory as in use for as long as a process of the run
// lives, so that no later start takes it for a leftover.
#pragma once
#include <windows.h>

// Opens run_state.run_dir without delete sharing and keeps the handle in
// run_state.run_dir_hold until release_run_dir, or until the process ends,
// however it ends. A directory that cannot be opened is not held.
void hold_run_dir();

// Gives `process` (created suspended, not yet run) a handle of its own to
// the held directory, not inheritable: a packed program cannot hold the
// directory it runs from itself, and so holds it for its whole life,
// whether or not the launcher lives, while what it starts holds nothing.
// Nothing is given when there is no hold.
void share_run_dir_hold(HANDLE process);

// Closes the hold, once, whichever thread comes first; the removal of the
// run directory needs it closed.
void release_run_dir();
