// Marking the run directory as in use for as long as a process of the run
// lives, so that no later start takes it for a leftover.
#pragma once

// Opens run_state.run_dir without delete sharing and keeps the handle in
// run_state.run_dir_hold until release_run_dir, or until the process ends,
// however it ends. A directory that cannot be opened is not held.
void hold_run_dir();

// Closes the hold, once, whichever thread comes first; the removal of the
// run directory needs it closed.
void release_run_dir();
