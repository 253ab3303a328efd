// How the sweep's thread (launcher/rundir/sweep.h) shares the processor with
// the application. It stands apart, so that a test build can link a
// stand-in that starves the sweep (tests/fixtures/CMakeLists.txt).
#pragma once
#include <windows.h>

// Lets the sweep's thread, created suspended, run behind the application:
// at the lowest priority, so that where the system schedules by priority
// the application's own start comes first.
void run_sweep_behind_application(HANDLE thread);

// Once the application has ended: lets the thread run at the priority of
// the launcher's own, so that the run's share of the sweep is done soon.
void run_sweep_at_full_speed(HANDLE thread);
