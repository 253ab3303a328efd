// A reusing start spends most of its time in two steps that need nothing
// from each other but the path: loading SHELL32 for a shell folder in the
// template, and the check of the directory. So while a thread expands the
// template with the shell, the check starts on the path the environment's
// folder variables give. Its result counts only when the shell's path is the
// same, unit for unit; otherwise the guess's hold is dropped and the real
// path is checked. The check leaves the owner, the one step that loads a
// library, for last: libraries load one at a time. It also leaves one
// processor to the shell's thread, whose load is the longer of the two.
// When nothing is at the guessed path, the start does not wait for the
// shell at all before it unpacks there (guessed_run_dir_confirmed).
#include "launcher/entry/run_dir_lookup.h"
#include "launcher/diag/report.h"
#include "launcher/entry/run_state.h"
#include "formats/app_settings.h"
#include "launcher/paths/exe_path.h"
#include "launcher/paths/expand.h"
#include "launcher/payload/extract.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/run_dir_hold.h"
#include <windows.h>

namespace {

volatile LONG shell_expanded;
PathBuffer shell_dir;  // the shell's expansion, absolute once awaited
PathBuffer guess;      // the environment's
HANDLE shell_thread;
// run_state.run_dir is the guess, taken before the shell was asked.
bool guess_unconfirmed;

DWORD WINAPI expand_with_shell(void*) {
  if (expand_path_spec(shell_dir, qorvel_app_run_dir, path_capacity))
    InterlockedExchange(&shell_expanded, 1);
  return 0;
}

void start_shell_thread() {
  shell_thread = CreateThread(nullptr, 0, expand_with_shell, nullptr, 0, nullptr);
}

// The shell's directory, absolute, in shell_dir; expanded here when no
// thread could be started. A failed expansion ends the run.
void await_shell() {
  if (shell_thread) {
    WaitForSingleObject(shell_thread, INFINITE);
    CloseHandle(shell_thread);
    shell_thread = nullptr;
  } else {
    expand_with_shell(nullptr);
  }
  if (!shell_expanded) {
    release_run_dir();
    fail_expand_spec(qorvel_app_run_dir);
  }
  make_absolute(shell_dir);
}

// The guess, absolute; false when there is none worth checking: the
// template names no shell folder, so the real expansion costs nothing.
bool guess_run_dir() {
  static PathBuffer expanded;
  bool guessed_folder = false;
  if (!expand_path_guess(expanded, qorvel_app_run_dir, path_capacity, &guessed_folder) ||
      !guessed_folder)
    return false;
  const DWORD length = GetFullPathNameW(expanded, path_capacity, guess, nullptr);
  return length != 0 && length < static_cast<DWORD>(path_capacity);
}

bool nothing_at(const wchar_t* path) {
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

void expand_run_dir() {
  if (!expand_path_spec(run_state.run_dir, qorvel_app_run_dir, path_capacity))
    fail_expand_spec(qorvel_app_run_dir);
  make_run_dir_absolute();
}

DirCheck find_and_check_reuse_dir() {
  if (!guess_run_dir()) {
    expand_run_dir();
    return hold_if_complete(run_state.run_dir);
  }
  // Most likely a first start: it unpacks for the guess at once, and asks
  // the shell only once the unpacking's threads run (threads cannot start
  // while a library loads).
  if (nothing_at(guess) && seed_known_dirs_from_environment()) {
    rt::copy_bounded(run_state.run_dir, guess, path_capacity);
    guess_unconfirmed = true;
    return DirCheck::missing;
  }
  start_shell_thread();
  const DirCheck guessed = hold_if_complete(guess, shell_thread != nullptr);
  await_shell();
  rt::copy_bounded(run_state.run_dir, shell_dir, path_capacity);
  if (rt::wcscmp(guess, run_state.run_dir) == 0) return guessed;
  release_run_dir();
  return hold_if_complete(run_state.run_dir);
}

void ask_shell_for_run_dir() {
  if (guess_unconfirmed && !shell_thread) start_shell_thread();
}

bool guessed_run_dir_confirmed(wchar_t* target) {
  if (!guess_unconfirmed) return true;
  guess_unconfirmed = false;
  await_shell();
  if (rt::wcscmp(guess, shell_dir) == 0) return true;
  rt::copy_bounded(target, shell_dir, path_capacity);
  return false;
}
