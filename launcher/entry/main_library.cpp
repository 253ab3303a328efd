// Loading the main library and calling its run_code.
#include "launcher/entry/main_library.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/diag/time_marks.h"
#include "launcher/diag/trace.h"
#include "launcher/entry/run_state.h"
#include "formats/app_settings.h"
#include "launcher/launch/app_command.h"
#include "launcher/launch/image_start.h"
#include "launcher/launch/policy_refusal.h"
#include <windows.h>

namespace {
// Dependencies are searched in the library's own directory, the user
// directories (the run directory) and System32 only: never the launcher's
// directory, the current directory or PATH.
constexpr DWORD load_flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                             LOAD_LIBRARY_SEARCH_SYSTEM32;
using RunCode = int (*)(int argc, wchar_t** argv, const wchar_t* library_path);

// What the application loads by bare name after start-up (LoadLibraryW of a
// plug-in, delay-loaded imports) is found the same way: in the run directory
// and System32. Built with the standard order, the run directory takes the
// current directory's place in it instead (the executable's folder and PATH
// come along with that order).
void set_later_search_order() {
  if (qorvel_app_system_dll_search) {
    SetDllDirectoryW(run_state.run_dir);
    return;
  }
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
}
}  // namespace

HMODULE load_main_library(unsigned long* error) {
  apply_app_surroundings(run_state.main_library_path);
  // A library refused there is loaded next from another directory, which
  // alone is then searched.
  DLL_DIRECTORY_COOKIE run_dir_cookie = AddDllDirectory(run_state.run_dir);
  set_later_search_order();
  HMODULE library = load_library_image(run_state.main_library_path, load_flags);
  *error = library ? 0 : GetLastError();
  if (!library && run_dir_cookie) RemoveDllDirectory(run_dir_cookie);
  time_mark(TimeMark::main_library_loaded);
  trace_outcome("main_library", run_state.main_library_path, *error);
  return library;
}

int enter_loaded_main_library(HMODULE library, int argc, wchar_t** argv) {
  RunCode run_code =
      reinterpret_cast<RunCode>(reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
  if (!run_code) fail_plain(messages::entry_point);
  time_mark(TimeMark::entering_main_library);
  const int exit_code = run_code(argc, argv, run_state.main_library_path);
  trace("run_code_returned", "exit code %d", exit_code);
  return exit_code;
}

int enter_main_library(int argc, wchar_t** argv) {
  unsigned long error = 0;
  HMODULE library = load_main_library(&error);
  if (!library) {
    end_if_refused_by_policy(error);
    fail(messages::load_dll, error);
  }
  close_refusal_channel();
  return enter_loaded_main_library(library, argc, argv);
}
