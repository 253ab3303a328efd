// A leftover is recognised by its name's shape, a process that is gone and
// an open with delete access and no sharing that succeeds.
#include "launcher/rundir/leftover_checks.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {
bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }
}  // namespace

const wchar_t* parse_pid(const wchar_t* p, DWORD* pid) {
  // Refuses 0 itself and an empty string too.
  if (!is_digit(*p) || *p == L'0') return nullptr;
  ULONGLONG value = 0;
  for (; is_digit(*p); ++p) {
    value = value * 10 + static_cast<ULONGLONG>(*p - L'0');
    // Tested after each digit, so value fits 32 bits before the next multiplication and cannot
    // wrap: 4294967295 passes, 4294967296 gives null with *pid untouched.
    if (value > 0xFFFFFFFFull) return nullptr;
  }
  *pid = static_cast<DWORD>(value);
  return p;
}

bool parent_is_gone(DWORD pid, const FILETIME& dir_created) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // This error is how OpenProcess reports an id no process has; another failure proves nothing, so
  // the answer is false.
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  // An ended process keeps its id while someone holds a handle to it, so opening it is no proof
  // that it runs; the zero timeout only polls.
  bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  FILETIME created, exited, kernel, user;
  if (!gone && GetProcessTimes(process, &created, &exited, &kernel, &user))
    gone = CompareFileTime(&created, &dir_created) > 0;
  CloseHandle(process);
  return gone;
}

bool is_unheld_dir(const wchar_t* path) {
  HANDLE dir = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool plain_dir = GetFileInformationByHandle(dir, &info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                   !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  CloseHandle(dir);
  return plain_dir;
}

bool put_name(wchar_t* path, size_t folder, const wchar_t* name) {
  size_t length = rt::wcslen(name);
  // The 1 is for the terminator, which the loop's <= copies too; on false, path is unchanged.
  if (folder + length + 1 > path_capacity) return false;
  for (size_t i = 0; i <= length; ++i) path[folder + i] = name[i];
  return true;
}

size_t folder_length(const wchar_t* path) {
  // For C:\a\b the result is 5, the offset put_name takes as folder.
  size_t folder = rt::wcslen(path);
  while (folder > 0 && path[folder - 1] != L'\\') --folder;
  return folder;
}
