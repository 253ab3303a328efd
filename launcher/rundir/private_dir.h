// Creating the run directory: a new directory that only the user who runs
// the launcher and the system can open, never one that was there before.
#pragma once

// Creates `path` (its parent must exist) with a protected access list that
// grants full access to the process's user and to SYSTEM, inherited by all
// that is created below it. False when anything of that name already
// exists, when the user cannot be determined, or when the creation fails.
bool create_private_dir(const wchar_t* path);
