// Removing the run directories that earlier runs could not remove: parents
// ended from outside, by a power cut or by a fail-fast end.
#pragma once
#include <windows.h>

// Waits for `process`, the application, to end. Once it has run for a
// moment (a short command-line run never gets that far, and then no thread
// is made at all), a thread of its own looks in the folder that holds
// run_dir for leftovers and removes them with remove_tree, and is stopped
// between two entries when the application ends; a later start finishes a
// removal left half done. A leftover is a directory that no process holds
// (run_dir_hold.h) and whose parent process is gone, named either like a
// run directory of the default template ("onefile_<pid>_<6 digits>_<11
// token characters>") or in the shape of this launcher's own template
// (launcher/rundir/leftover_names.h) with this application's main library in
// it. At most a few per run and about a second in all; reports nothing and
// never ends the run. Without a thread there is no sweep.
void wait_sweeping_beside(HANDLE process, const wchar_t* run_dir);
