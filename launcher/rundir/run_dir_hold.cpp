// The hold needs data access: handles with attribute access alone take no
// part in the sharing checks, so they would neither block nor be blocked.
// Attribute access lets its file id be compared (GetFileInformationByHandle).
// It is not inheritable, so a process the application starts never holds
// the directory on its behalf. It opens the directory as itself: a link put
// in its place is held, not what it points to.
#include "launcher/rundir/run_dir_hold.h"
#include "launcher/entry/run_state.h"
#include <windows.h>

void hold_run_dir() {
  HANDLE dir = CreateFileW(run_state.run_dir, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir != INVALID_HANDLE_VALUE)
    InterlockedExchangePointer(const_cast<PVOID*>(&run_state.run_dir_hold), dir);
}

void share_run_dir_hold(HANDLE process) {
  HANDLE held = static_cast<HANDLE>(InterlockedCompareExchangePointer(
      const_cast<PVOID*>(&run_state.run_dir_hold), nullptr, nullptr));
  HANDLE given = nullptr;
  if (held)
    DuplicateHandle(GetCurrentProcess(), held, process, &given, 0, FALSE, DUPLICATE_SAME_ACCESS);
}

void release_run_dir() {
  HANDLE dir = static_cast<HANDLE>(
      InterlockedExchangePointer(const_cast<PVOID*>(&run_state.run_dir_hold), nullptr));
  if (dir) CloseHandle(dir);
}
