// Tying the application's process to its launcher: however the parent ends,
// also when it is ended from outside, the child ends with it.
#pragma once
#include <windows.h>

// Creation flags the child needs on top of the usual ones: suspended when
// the build ties it to the launcher, so it runs nothing before it is tied.
DWORD child_creation_flags();

// Puts the suspended child into a job of its own that ends it when the
// job's last handle, held by this process until it ends, closes; processes
// the application starts break away silently. Where no job can be made or
// assigned (a system that forbids nested jobs) the child runs without one.
// Then lets the child run. False when it cannot be resumed.
bool start_child_in_job(HANDLE process, HANDLE thread);
