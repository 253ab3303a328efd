// A leftover is recognised by three things together, so a look-alike is
// never taken: the exact shape of its name, a parent that is gone, and an
// open with delete access and no sharing that succeeds (neither the parent
// nor an application still running from it holds it). A name of the
// template's own shape must also hold the main library where this run has
// it, since such a shape may be short and its folder anyone's.
//
// Progress whatever the length of the runs: the thread starts with the
// application, behind it (launcher/rundir/sweep_schedule.h), and waits
// until the application has run for start_delay_ms or has ended before it
// looks for leftovers, so the application's start comes first; it may get
// nothing done while the application runs. When the application ends, the
// thread is raised to the launcher's own priority and goes on until this
// run has deleted entries_each_run entries in all (a long run has long
// since, and stops at once), then stops before its next entry; after
// wind_down_limit_ms it stops after the entry it is on, whatever it
// deleted. Every run that finds leftovers thus deletes a few entries, and a
// few short runs remove them whole: the next takes up what a run left half
// removed by its name (one of the template's own shape only while the main
// library is still in it).
#include "launcher/rundir/sweep.h"
#include "formats/app_settings.h"
#include "launcher/diag/trace.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"
#include "launcher/rt/thread_start.h"
#include "launcher/rundir/leftover_checks.h"
#include "launcher/rundir/leftover_names.h"
#include "launcher/rundir/remove_tree.h"
#include "launcher/rundir/sweep_schedule.h"
#include <windows.h>

namespace {

constexpr int max_removals = 8;
constexpr ULONGLONG time_budget_ms = 1000;
constexpr wchar_t default_shape[] = L"onefile_{PID}_{TIME_US}_{RANDOM}";
// A removal's share of each run once the application has ended: a few
// milliseconds under Wine, where each deletion is a round trip to the
// server, and far less on Windows.
constexpr LONG entries_each_run = 8;
constexpr DWORD wind_down_limit_ms = 200;
// Lookups and deletions queue with a process's start for the same server
// under Wine (on Windows, for the same disk): begun with the application,
// a leftover of 1,000 files made the hello sample's run some 15% longer.
constexpr DWORD start_delay_ms = 100;

PathBuffer swept_run_dir;
PathBuffer swept_main_library;
HANDLE application;
HANDLE sweeper;
// Counts every deletion of the sweep; unlimited while the application runs.
RemovalBudget budget;

bool stopped() {
  return InterlockedCompareExchange(&budget.deleted, 0, 0) >=
         InterlockedCompareExchange(&budget.allowed, 0, 0);
}

// The main library's name below the run directory, when it lies there.
const wchar_t* main_library_name() {
  const size_t dir = rt::wcslen(swept_run_dir);
  const wchar_t* library = swept_main_library;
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
    remove_tree(path, false, &budget);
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
  // The application's start comes first.
  WaitForSingleObject(application, start_delay_ms);
  const ULONGLONG start = GetTickCount64();
  int removed = sweep_shape(path, folder, default_shape, false, start, 0);
  const wchar_t* own_shape = leftover_name_shape(qorvel_app_run_dir);
  if (own_shape && rt::wcsicmp_ascii(own_shape, default_shape) != 0 && !stopped())
    removed = sweep_shape(path, folder, own_shape, true, start, removed);
  path[folder] = 0;
  trace("sweep", "%ls: %d leftover run directories removed", path, removed);
  return 0;
}

void start_sweep(HANDLE process, const wchar_t* run_dir, const wchar_t* main_library) {
  application = process;
  rt::copy_bounded(swept_run_dir, run_dir, path_capacity);
  rt::copy_bounded(swept_main_library, main_library, path_capacity);
  InterlockedExchange(&budget.deleted, 0);
  InterlockedExchange(&budget.allowed, MAXLONG);
  sweeper = rt::start_thread(sweep_leftover_run_dirs, nullptr, rt::own_code_stack,
                             CREATE_SUSPENDED);
  if (sweeper) run_sweep_behind_application(sweeper);
}

// The run's share of the sweep, then its end.
void finish_sweep() {
  if (!sweeper) return;
  InterlockedExchange(&budget.allowed, entries_each_run);
  run_sweep_at_full_speed(sweeper);
  if (WaitForSingleObject(sweeper, wind_down_limit_ms) == WAIT_TIMEOUT) {
    InterlockedExchange(&budget.allowed, 0);
    WaitForSingleObject(sweeper, INFINITE);
  }
  CloseHandle(sweeper);
  sweeper = nullptr;
}

}  // namespace

void wait_sweeping_beside(HANDLE process, const wchar_t* run_dir, const wchar_t* main_library) {
  start_sweep(process, run_dir, main_library);
  WaitForSingleObject(process, INFINITE);
  finish_sweep();
}
