// Removing the run directories that earlier runs could not remove: parents
// ended from outside, by a power cut or by a fail-fast end.
#pragma once
#include <windows.h>

// Waits for `process`, the application, to end, while a thread of its own,
// started at once at low priority, looks in the folder that holds run_dir
// for leftovers, once the application has had a moment for its start, and
// removes them with remove_tree. When the application ends, the sweep goes
// on until this run has deleted a few entries in all (or has nothing more
// it may remove), for at most a fraction of a second, and stops between
// two entries; a later start finishes a removal left half done. So every
// run makes progress, however short, and a long run ends as soon as its
// application does. A leftover is a directory that no process holds
// (run_dir_hold.h) and whose parent process is gone, named either like a
// run directory of the default template ("onefile_<pid>_<6 digits>_<11
// token characters>") or in the shape of this launcher's own template
// (launcher/rundir/leftover_names.h) with the main library (its path in
// this run: `main_library`) in it. At most a few per run and about a
// second in all; reports nothing and never ends the run. Without a thread
// there is no sweep.
void wait_sweeping_beside(HANDLE process, const wchar_t* run_dir, const wchar_t* main_library);
