// Child mode's hand-over to the application's main library.
#pragma once

// Loads run_state.main_library_path with the run directory among the library
// search directories and returns what its run_code returns. Ends the run when
// the library cannot be loaded or has no run_code.
int enter_main_library(int argc, wchar_t** argv);
