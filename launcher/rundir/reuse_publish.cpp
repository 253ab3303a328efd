// Publishing is a rename that never replaces: of several starts that
// unpacked at once exactly one wins, and every other finds the winner's
// directory complete. A directory is only ever run from while this process
// holds it and has checked it under that hold (reuse_check.h), so a rename
// that races with another start costs work, never a run from a wrong tree.
#include "launcher/rundir/reuse_publish.h"
#include "launcher/entry/run_state.h"
#include "formats/app_settings.h"
#include "launcher/paths/run_ids.h"
#include "formats/manifest_format.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/leftover_checks.h"
#include "launcher/rundir/remove_tree.h"
#include "launcher/rundir/reuse_check.h"
#include <windows.h>

namespace {

constexpr int publish_attempts = 4;
constexpr DWORD busy_pause_ms = 20;
constexpr int max_removals = 8;
constexpr ULONGLONG time_budget_ms = 1000;
constexpr wchar_t staging_infix[] = L".staging-";
constexpr wchar_t aside_infix[] = L".old-";

// path = the folder of `target`, ".", the name of `target`, then `infix`.
void hidden_sibling(wchar_t* path, const wchar_t* target, const wchar_t* infix) {
  rt::copy_bounded(path, target, path_capacity);
  const size_t folder = folder_length(target);
  path[folder] = 0;
  rt::append_bounded(path, L".", path_capacity);
  rt::append_bounded(path, target + folder, path_capacity);
  rt::append_bounded(path, infix, path_capacity);
}

void aside_path(wchar_t* path, const wchar_t* target, int attempt) {
  hidden_sibling(path, target, aside_infix);
  append_pid(path, path_capacity);
  rt::append_bounded(path, L"_", path_capacity);
  append_random(path, path_capacity);
  const wchar_t number[3] = {L'_', static_cast<wchar_t>(L'0' + attempt % 10), 0};
  rt::append_bounded(path, number, path_capacity);
}

// Renames `path` aside, which only succeeds while no process holds it (the
// holds share no delete access), and removes it there.
bool remove_if_unused(const wchar_t* path, int attempt) {
  static wchar_t aside[path_capacity];
  aside_path(aside, path, attempt);
  if (!MoveFileExW(path, aside, 0)) return false;
  // A file in a directory's place is no tree: it goes on its own.
  if (!remove_tree(aside)) DeleteFileW(aside);
  return true;
}

// What stands in the published directory's place and failed the check goes:
// a link or junction is removed as itself where it is (a rename could take
// what it points at along, as Wine's does); anything else is moved aside
// first, which fails while it is in use.
bool remove_failed(const wchar_t* target, int attempt) {
  const DWORD attributes = GetFileAttributesW(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return remove_tree(target);
  return remove_if_unused(target, attempt);
}

bool is_hex_digit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// Behind "<stem>-": the 16 digits of a digest; returns what follows them.
const wchar_t* skip_digest(const wchar_t* p) {
  for (int i = 0; i < manifest_format::digest_length; ++i, ++p)
    if (!is_hex_digit(*p)) return nullptr;
  return p;
}

const wchar_t* skip_text(const wchar_t* p, const wchar_t* text) {
  for (; *text; ++p, ++text)
    if (*p != *text) return nullptr;
  return p;
}

// The pid of ".<stem>-<digest>.staging-<pid>_..." or ".<stem>-<digest>.old-<pid>_...".
bool is_leftover_name(const wchar_t* name, const wchar_t* stem, DWORD* pid) {
  const wchar_t* p = skip_text(name, L".");
  if (p) p = skip_text(p, stem);
  if (p) p = skip_digest(p);
  if (!p) return false;
  const wchar_t* after = skip_text(p, staging_infix);
  if (!after) after = skip_text(p, aside_infix);
  if (after) after = parse_pid(after, pid);
  return after && *after == L'_';
}

bool is_other_version_name(const wchar_t* name, const wchar_t* stem, const wchar_t* own) {
  const wchar_t* p = skip_text(name, stem);
  if (p) p = skip_digest(p);
  return p && !*p && rt::wcscmp(name, own) != 0;
}

}  // namespace

void staging_path(wchar_t* path, const wchar_t* target) {
  hidden_sibling(path, target, staging_infix);
  append_pid(path, path_capacity);
  rt::append_bounded(path, L"_", path_capacity);
  append_random(path, path_capacity);
}

Publication publish_run_dir(const wchar_t* staging, const wchar_t* target) {
  bool staging_gone = false;
  for (int attempt = 0; attempt < publish_attempts; ++attempt) {
    const bool renamed_now = !staging_gone && MoveFileExW(staging, target, 0);
    if (renamed_now) staging_gone = true;
    const DirCheck found = renamed_now ? hold_own_unpacking(target) : hold_if_complete(target);
    if (found == DirCheck::complete) {
      if (staging_gone) return Publication::own;
      remove_tree(staging);
      return Publication::other;
    }
    // Only what was opened and found wanting is replaced. One that cannot
    // be opened may be another start's, in the moment of its rename; one in
    // use cannot be moved aside. Both are tried again after a pause.
    if (found == DirCheck::missing) continue;
    if (found == DirCheck::busy || !remove_failed(target, attempt)) Sleep(busy_pause_ms);
  }
  return staging_gone ? Publication::lost : Publication::none;
}

void tidy_reuse_folder(const wchar_t* target, bool other_versions) {
  const size_t folder = folder_length(target);
  const wchar_t* own = target + folder;
  const size_t own_length = rt::wcslen(own);
  // Without a digest on the name there is no stem to go by.
  if (folder == 0 || own_length <= static_cast<size_t>(manifest_format::digest_length) + 1) return;
  wchar_t stem[path_capacity];
  rt::copy_bounded(stem, own, path_capacity);
  stem[own_length - manifest_format::digest_length] = 0;  // keeps the "-"

  static wchar_t path[path_capacity];
  rt::copy_bounded(path, target, path_capacity);
  if (!put_name(path, folder, L"*")) return;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  const ULONGLONG start = GetTickCount64();
  int removed = 0;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !put_name(path, folder, entry.cFileName))
      continue;
    DWORD pid = 0;
    if (is_leftover_name(entry.cFileName, stem, &pid)) {
      if (!parent_is_gone(pid, entry.ftCreationTime) || !is_unheld_dir(path)) continue;
      remove_tree(path);
      ++removed;
    } else if (other_versions && is_other_version_name(entry.cFileName, stem, own) &&
               !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (remove_if_unused(path, removed)) ++removed;
    }
  } while (removed < max_removals && GetTickCount64() - start < time_budget_ms &&
           FindNextFileW(find, &entry));
  FindClose(find);
}
