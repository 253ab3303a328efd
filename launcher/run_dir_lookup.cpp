// A reusing start spends most of its time in two steps that need nothing
// from each other but the path: loading SHELL32 for a shell folder in the
// template, and the check of the directory. So while a thread expands the
// template with the shell, the check starts on the path the environment's
// folder variables give. Its result counts only when the shell's path is the
// same, unit for unit; otherwise the guess's hold is dropped and the real
// path is checked. The check leaves the owner, the one step that loads a
// library, for last: libraries load one at a time. It also leaves one
// processor to the shell's thread, whose load is the longer of the two.
#include "launcher/run_dir_lookup.h"
#include "diag/report.h"
#include "launcher/run_state.h"
#include "paths/app_settings.h"
#include "paths/exe_path.h"
#include "paths/expand.h"
#include "rt/rt.h"
#include "rundir/run_dir_hold.h"
#include <windows.h>

namespace {

volatile LONG shell_expanded;

DWORD WINAPI expand_with_shell(void*) {
  if (expand_path_spec(run_state.run_dir, qorvel_app_run_dir, path_capacity))
    InterlockedExchange(&shell_expanded, 1);
  return 0;
}

// The guess, absolute; false when there is none worth checking: the
// template names no shell folder, so the real expansion costs nothing.
bool guess_run_dir(wchar_t* guess) {
  static PathBuffer expanded;
  bool guessed_folder = false;
  if (!expand_path_guess(expanded, qorvel_app_run_dir, path_capacity, &guessed_folder) ||
      !guessed_folder)
    return false;
  const DWORD length = GetFullPathNameW(expanded, path_capacity, guess, nullptr);
  return length != 0 && length < static_cast<DWORD>(path_capacity);
}

}  // namespace

void expand_run_dir() {
  if (!expand_path_spec(run_state.run_dir, qorvel_app_run_dir, path_capacity))
    fail_expand_spec(qorvel_app_run_dir);
  make_run_dir_absolute();
}

DirCheck find_and_check_reuse_dir() {
  static PathBuffer guess;
  HANDLE shell = guess_run_dir(guess)
                     ? CreateThread(nullptr, 0, expand_with_shell, nullptr, 0, nullptr)
                     : nullptr;
  if (!shell) {
    expand_run_dir();
    return hold_if_complete(run_state.run_dir);
  }
  const DirCheck guessed = hold_if_complete(guess, true);
  WaitForSingleObject(shell, INFINITE);
  CloseHandle(shell);
  if (!shell_expanded) {
    release_run_dir();
    fail_expand_spec(qorvel_app_run_dir);
  }
  make_run_dir_absolute();
  if (rt::wcscmp(guess, run_state.run_dir) == 0) return guessed;
  release_run_dir();
  return hold_if_complete(run_state.run_dir);
}
