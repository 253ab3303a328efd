// Tying the application's process to its launcher: however the parent ends,
// also when it is ended from outside, the child ends with it.
#pragma once
#include <windows.h>

// When the build ties the child to the launcher, puts the child, created
// suspended so that it runs nothing before it is tied, into a job of its own
// that ends it when the job's last handle, held by this process until it
// ends, closes; processes the application starts break away silently. Where
// no job can be made or assigned (a system that forbids nested jobs) the
// child runs without one.
void tie_child_to_launcher(HANDLE process);
