// A shell folder in the template costs a start the load of SHELL32 and the
// window libraries it pulls in: under Wine more than the whole check of a
// 960-file directory. So a reusing start first expands the template with
// the folder the environment's variables name (the guess) and checks what
// is there. A directory found complete whose marker names that very path
// was published there by a start of this user that had the shell's answer
// for it (a start publishes only at a path the shell gave or confirmed):
// it is used without asking the shell. Anything else counts only once the
// shell names the same path, unit for unit; otherwise the shell's path is
// checked. A guess that finds nothing, or something incomplete, decides
// nothing either: a variable that names a missing drive, a file or a stale
// folder must neither stop a start nor make it unpack there, so the start
// goes by the shell's folder.
#include "launcher/entry/run_dir_lookup.h"
#include "launcher/entry/run_dir_places.h"
#include "launcher/diag/report.h"
#include "launcher/diag/time_marks.h"
#include "launcher/diag/trace.h"
#include "launcher/entry/run_state.h"
#include "launcher/paths/exe_path.h"
#include "launcher/paths/expand.h"
#include "launcher/payload/extract.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/run_dir_hold.h"
#include <windows.h>

namespace {

PathBuffer shell_dir;  // the shell's expansion, absolute
PathBuffer guess;      // the environment's

// The shell's directory, absolute, in shell_dir. A failed expansion ends
// the run.
void ask_shell() {
  if (!expand_path_spec(shell_dir, run_dir_template_in_use(), path_capacity)) {
    release_run_dir();
    fail_expand_spec(run_dir_template_in_use());
  }
  make_absolute(shell_dir);
  time_mark(TimeMark::shell_answered);
  trace("template_expanded", "%ls", shell_dir);
}

// The guess, absolute; false when there is none worth checking: the
// template names no shell folder, so the real expansion costs nothing.
bool guess_run_dir() {
  static PathBuffer expanded;
  bool guessed_folder = false;
  if (!expand_path_guess(expanded, run_dir_template_in_use(), path_capacity, &guessed_folder) ||
      !guessed_folder)
    return false;
  const DWORD length = GetFullPathNameW(expanded, path_capacity, guess, nullptr);
  time_mark(TimeMark::run_dir_guessed);
  if (length == 0 || length >= static_cast<DWORD>(path_capacity)) return false;
  trace("template_guessed", "%ls (the folder from the environment's variables)", guess);
  return true;
}

}  // namespace

void expand_run_dir() {
  if (!expand_path_spec(run_state.run_dir, run_dir_template_in_use(), path_capacity))
    fail_expand_spec(run_dir_template_in_use());
  make_run_dir_absolute();
  trace("template_expanded", "%ls", run_state.run_dir);
}

namespace {

// hold_if_complete, its answer traced.
DirCheck check_reuse_dir(const wchar_t* dir) {
  const DirCheck found = hold_if_complete(dir);
  static const char* const answers[] = {
      "complete (a plain directory of this user's, with this payload's marker and files)",
      "broken (opened, but not all it should be)", "missing", "busy (could not be opened)"};
  trace("run_dir_checked", "%ls: %s", dir, answers[static_cast<int>(found)]);
  return found;
}

}  // namespace

DirCheck find_and_check_reuse_dir() {
  if (!guess_run_dir()) {
    expand_run_dir();
    return check_reuse_dir(run_state.run_dir);
  }
  const DirCheck guessed = check_reuse_dir(guess);
  if (guessed == DirCheck::complete && last_complete_was_published_there()) {
    rt::copy_bounded(run_state.run_dir, guess, path_capacity);
    return guessed;
  }
  ask_shell();
  rt::copy_bounded(run_state.run_dir, shell_dir, path_capacity);
  if (rt::wcscmp(guess, run_state.run_dir) == 0) return guessed;
  release_run_dir();
  return check_reuse_dir(run_state.run_dir);
}
