// A job that ends its processes when its last handle closes: a process put
// into it ends with the process that holds the handle, however that ends.
#pragma once
#include <windows.h>

// Processes started from inside the job break away silently, as they would
// from a process started directly. Null where the system refuses the job.
HANDLE make_kill_on_close_job();
