// A leftover is recognised by three things together, so a look-alike is
// never taken: the exact shape of its name, a parent that is gone, and an
// open with delete access and no sharing that succeeds (neither the parent
// nor an application still running from it holds it).
#include "rundir/sweep.h"
#include "launcher/run_state.h"
#include "rt/rt.h"
#include "rundir/remove_tree.h"
#include <windows.h>

namespace {

constexpr int max_removals = 8;
constexpr ULONGLONG time_budget_ms = 1000;
constexpr wchar_t name_prefix[] = L"onefile_";
constexpr int time_digits = 6;
constexpr int token_length = 11;

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool is_token_char(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || is_digit(c) || c == L'-' ||
         c == L'_';
}

// The process id as the parent writes it: decimal, no sign, no leading zero.
const wchar_t* parse_pid(const wchar_t* p, DWORD* pid) {
  if (!is_digit(*p) || *p == L'0') return nullptr;
  ULONGLONG value = 0;
  for (; is_digit(*p); ++p) {
    value = value * 10 + static_cast<ULONGLONG>(*p - L'0');
    if (value > 0xFFFFFFFFull) return nullptr;
  }
  *pid = static_cast<DWORD>(value);
  return p;
}

bool is_run_dir_name(const wchar_t* name, DWORD* pid) {
  const wchar_t* p = name;
  for (const wchar_t* q = name_prefix; *q; ++q, ++p)
    if (*p != *q) return false;
  p = parse_pid(p, pid);
  if (!p || *p++ != L'_') return false;
  for (int i = 0; i < time_digits; ++i, ++p)
    if (!is_digit(*p)) return false;
  if (*p++ != L'_') return false;
  for (int i = 0; i < token_length; ++i, ++p)
    if (!is_token_char(*p)) return false;
  return *p == 0;
}

// No process of that id runs, it has ended, or it started after the
// directory was made, so the id has been given to another process since.
// A process this user may not look at counts as running.
bool parent_is_gone(DWORD pid, const FILETIME& dir_created) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  FILETIME created, exited, kernel, user;
  if (!gone && GetProcessTimes(process, &created, &exited, &kernel, &user))
    gone = CompareFileTime(&created, &dir_created) > 0;
  CloseHandle(process);
  return gone;
}

// A plain directory (not a link) that nobody holds. The handle is closed
// again before the removal, which opens the directory itself.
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

// path = its first `folder` units, then name; false when that does not fit.
bool put_name(wchar_t* path, size_t folder, const wchar_t* name) {
  size_t length = rt::wcslen(name);
  if (folder + length + 1 > path_capacity) return false;
  for (size_t i = 0; i <= length; ++i) path[folder + i] = name[i];
  return true;
}

bool is_candidate(const WIN32_FIND_DATAW& entry) {
  DWORD pid = 0;
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         is_run_dir_name(entry.cFileName, &pid) && parent_is_gone(pid, entry.ftCreationTime);
}

}  // namespace

void sweep_leftover_run_dirs(const wchar_t* run_dir) {
  wchar_t path[path_capacity];
  rt::copy_bounded(path, run_dir, path_capacity);
  size_t folder = rt::wcslen(path);
  while (folder > 0 && path[folder - 1] != L'\\') --folder;
  if (folder == 0 || !put_name(path, folder, L"onefile_*")) return;

  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(path, &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  const ULONGLONG start = GetTickCount64();
  int removed = 0;
  do {
    if (!is_candidate(entry) || !put_name(path, folder, entry.cFileName)) continue;
    if (!is_unheld_dir(path)) continue;
    remove_tree(path);
    ++removed;
  } while (removed < max_removals && GetTickCount64() - start < time_budget_ms &&
           FindNextFileW(find, &entry));
  FindClose(find);
}
