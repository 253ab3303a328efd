// The tests that tell a leftover of an ended start from a directory still
// in use, shared by the sweep of run directories and the tidying beside a
// reused directory.
#pragma once
#include <windows.h>

// Reads a process id as the launcher writes it (decimal, no sign, no leading
// zero) from p; returns the position behind it, null when there is none.
const wchar_t* parse_pid(const wchar_t* p, DWORD* pid);

// No process of that id runs, it has ended, or it started after the
// directory was made, so the id has been given to another process since.
// A process this user may not look at counts as running.
bool parent_is_gone(DWORD pid, const FILETIME& dir_created);

// A plain directory (not a link) that nobody holds (launcher/rundir/run_dir_hold.h).
// The handle is closed again before any removal, which opens it itself.
bool is_unheld_dir(const wchar_t* path);

// path = its first `folder` units, then name; false when that does not fit.
bool put_name(wchar_t* path, size_t folder, const wchar_t* name);

// The length of the folder part of path, up to and including its last
// backslash; 0 when it has none.
size_t folder_length(const wchar_t* path);
