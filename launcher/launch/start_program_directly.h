// A packed program is started by the launcher itself: in a fresh run
// directory a child that would only start it is one process start more,
// and a reusing start has no child anyway.
#pragma once
#include <stdint.h>

// Publishes the variables a child would see, then starts the program whose
// starter library is run_state.main_library_path: its quoted path, the
// stored arguments and the launcher's arguments as typed, with the stored
// variables and working directory, the launcher's standard handles and
// console, tied to the launcher as the build says. Call once every file is
// closed. Waits for the program and returns its exit code, 1 when it
// cannot be read. Ends the run when the program cannot be started. In a
// fresh run the console handler may end the program, as it ends a child;
// a `reused` directory stays, and the console's events are left to the
// program. With `refused` given, a creation that the system's policy
// refuses returns at once with the error there instead of ending the run.
uint32_t start_program_directly(bool reused, uint32_t* refused = nullptr);
