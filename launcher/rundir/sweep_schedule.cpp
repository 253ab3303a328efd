// Priorities, not pauses: on a busy machine a thread of the lowest priority
// may get no processor time at all while the application runs, which the
// sweep's share at the end of the run makes up for.
#include "launcher/rundir/sweep_schedule.h"

void run_sweep_behind_application(HANDLE thread) {
  SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
  ResumeThread(thread);
}

void run_sweep_at_full_speed(HANDLE thread) { SetThreadPriority(thread, THREAD_PRIORITY_NORMAL); }
