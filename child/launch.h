// Starting the own executable again as the child and waiting for it.
#pragma once
#include <stdint.h>

// Publishes the directory and argument-0 variables, starts the child with the
// re-quoted command line, waits for it and returns its exit code (1 when it
// cannot be read). Ends the run when the child cannot be started.
uint32_t launch_child();

// Writes argv (element 0 already the module path) into
// run_state.child_command_line so that the child's C runtime splits it back
// into the same vector. False when the line does not fit (the system takes
// no longer one either).
bool build_child_command_line(int argc, wchar_t** argv);
