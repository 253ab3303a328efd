// A leftover is recognised by three things together, so a look-alike is
// never taken: the exact shape of its name, a parent that is gone, and an
// open with delete access and no sharing that succeeds (neither the parent
// nor an application still running from it holds it). A name of the
// template's own shape must also hold the main library where this run has
// it, since such a shape may be short and its folder anyone's.
#include "launcher/rundir/sweep.h"
#include "formats/app_settings.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"
#include "launcher/rt/thread_start.h"
#include "launcher/rundir/leftover_checks.h"
#include "launcher/rundir/leftover_names.h"
#include "launcher/rundir/remove_tree.h"
#include <windows.h>

namespace {

constexpr int max_removals = 8;
constexpr ULONGLONG time_budget_ms = 1000;
constexpr wchar_t default_shape[] = L"onefile_{PID}_{TIME_US}_{RANDOM}";
// The application's own start comes first: under Wine removals and a
// process's start queue for the same server.
constexpr DWORD start_delay_ms = 100;

PathBuffer swept_run_dir;
HANDLE sweeper;
volatile LONG stop_requested;

bool stopped() { return InterlockedCompareExchange(&stop_requested, 0, 0) != 0; }

// The main library's name below the run directory, when it lies there.
const wchar_t* main_library_name() {
  const size_t dir = rt::wcslen(swept_run_dir);
  const wchar_t* library = run_state.main_library_path;
  for (size_t i = 0; i < dir; ++i)
    if (library[i] != swept_run_dir[i]) return nullptr;
  return library[dir] == L'\\' && library[dir + 1] ? library + dir + 1 : nullptr;
}

bool holds_main_library(wchar_t* path) {
  const wchar_t* name = main_library_name();
  if (!name) return false;
  const size_t length = rt::wcslen(path);
  if (length + 1 + rt::wcslen(name) + 1 > path_capacity) return false;
  path[length] = L'\\';
  rt::copy_bounded(path + length + 1, name, path_capacity - length - 1);
  const DWORD attributes = GetFileAttributesW(path);
  path[length] = 0;
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes the leftovers of one shape in the folder (path's first `folder`
// units); returns how many it removed, counting from `removed`.
int sweep_shape(wchar_t* path, size_t folder, const wchar_t* shape, bool needs_library,
                ULONGLONG start, int removed) {
  wchar_t pattern[path_capacity];
  const size_t prefix = literal_prefix_length(shape);
  if (folder + prefix + 2 > path_capacity) return removed;
  for (size_t i = 0; i < folder; ++i) pattern[i] = path[i];
  for (size_t i = 0; i < prefix; ++i) pattern[folder + i] = shape[i];
  pattern[folder + prefix] = L'*';
  pattern[folder + prefix + 1] = 0;

  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return removed;
  do {
    if (stopped()) break;
    DWORD pid = 0;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !matches_name_shape(entry.cFileName, shape, &pid) ||
        (pid && !parent_is_gone(pid, entry.ftCreationTime)) ||
        !put_name(path, folder, entry.cFileName) ||
        (needs_library && !holds_main_library(path)) || !is_unheld_dir(path))
      continue;
    remove_tree(path, false, &stop_requested);
    ++removed;
  } while (removed < max_removals && GetTickCount64() - start < time_budget_ms &&
           FindNextFileW(find, &entry));
  FindClose(find);
  return removed;
}

DWORD WINAPI sweep_leftover_run_dirs(void*) {
  static PathBuffer path;
  rt::copy_bounded(path, swept_run_dir, path_capacity);
  const size_t folder = folder_length(path);
  if (folder == 0) return 0;
  const ULONGLONG start = GetTickCount64();
  int removed = sweep_shape(path, folder, default_shape, false, start, 0);
  const wchar_t* own_shape = leftover_name_shape(qorvel_app_run_dir);
  if (own_shape && rt::wcsicmp_ascii(own_shape, default_shape) != 0 && !stopped())
    sweep_shape(path, folder, own_shape, true, start, removed);
  return 0;
}

void start_sweep(const wchar_t* run_dir) {
  rt::copy_bounded(swept_run_dir, run_dir, path_capacity);
  InterlockedExchange(&stop_requested, 0);
  sweeper = rt::start_thread(sweep_leftover_run_dirs, nullptr, rt::own_code_stack);
  // The application comes first.
  if (sweeper) SetThreadPriority(sweeper, THREAD_PRIORITY_LOWEST);
}

void stop_sweep() {
  if (!sweeper) return;
  InterlockedExchange(&stop_requested, 1);
  WaitForSingleObject(sweeper, INFINITE);
  CloseHandle(sweeper);
  sweeper = nullptr;
}

}  // namespace

void wait_sweeping_beside(HANDLE process, const wchar_t* run_dir) {
  // The application's start comes first.
  if (WaitForSingleObject(process, start_delay_ms) != WAIT_TIMEOUT) return;
  start_sweep(run_dir);
  WaitForSingleObject(process, INFINITE);
  stop_sweep();
}
