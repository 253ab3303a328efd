// Removing the run directories that earlier runs could not remove: parents
// ended from outside, by a power cut or by a fail-fast end.
#pragma once

// Looks in the folder that holds run_dir for directories named exactly like
// run directories ("onefile_<pid>_<6 digits>_<11 token characters>") whose
// parent process is gone and that no process holds (run_dir_hold.h), and
// removes them with remove_tree. At most a few per call and about a second
// in all; reports nothing and never ends the run.
void sweep_leftover_run_dirs(const wchar_t* run_dir);
