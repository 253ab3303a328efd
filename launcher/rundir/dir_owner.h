// Who owns a directory a reusing start is about to run from.
#pragma once
#include <windows.h>

// True when the object behind `dir` (opened with READ_CONTROL) is owned by
// the process's user, or by the default owner its token gives new objects
// (an elevated administrator's are owned by the Administrators group): what
// this user's own unpacking would have made. Loads no library on Windows 7
// and later (launcher/rt/security_api.h).
bool is_owned_by_this_user(HANDLE dir);
