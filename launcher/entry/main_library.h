// Child mode's hand-over to the application's main library.
#pragma once
#include <windows.h>

// Loads run_state.main_library_path with the run directory among the library
// search directories and returns what its run_code returns. Ends the run when
// the library cannot be loaded or has no run_code; a load refused by policy
// is told to the parent (launcher/launch/policy_refusal.h).
int enter_main_library(int argc, wchar_t** argv);

// The load alone, with the same search order: the library, or null with the
// system's error code in `error`.
HMODULE load_main_library(unsigned long* error);
// Calls the loaded library's run_code; ends the run when it has none.
int enter_loaded_main_library(HMODULE library, int argc, wchar_t** argv);
