// A leftover is recognised by three things together, so a look-alike is
// never taken: the exact shape of its name, a parent that is gone, and an
// open with delete access and no sharing that succeeds (neither the parent
// nor an application still running from it holds it).
#include "launcher/rundir/sweep.h"
#include "launcher/rundir/leftover_checks.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/remove_tree.h"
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
  const size_t folder = folder_length(path);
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
