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
#include "launcher/rundir/rename_through.h"
#include "launcher/rundir/reuse_names.h"
#include "launcher/rundir/reuse_check.h"
#include "launcher/rundir/run_dir_hold.h"
#include <windows.h>

namespace {

constexpr int publish_attempts = 4;
constexpr DWORD busy_pause_ms = 20;
// A virus scanner holds each new file open for a moment after it is
// closed, and the system refuses to rename a directory with a file in it
// open without delete sharing: the rename is tried again for this long.
constexpr DWORD scanner_wait_ms = 2000;
constexpr DWORD longest_scanner_pause_ms = 250;
constexpr int max_removals = 8;
constexpr ULONGLONG time_budget_ms = 1000;
constexpr wchar_t staging_infix[] = L".staging-";
constexpr wchar_t aside_infix[] = L".old-";

// Renames what `handle` has open to `to`, never replacing, and tries again
// with growing pauses while the rename is refused as access denied or a
// sharing violation. Not flushed: the marker it publishes is not durable
// yet, and a rename lost to a power cut leaves a staging directory that a
// later start removes.
bool rename_waiting_for_scanners(HANDLE handle, const wchar_t* to) {
  DWORD pause = busy_pause_ms;
  for (DWORD waited = 0;; waited += pause) {
    if (rename_through(handle, to)) return true;
    const DWORD error = GetLastError();
    // Something in the target's place is the caller's to judge at once.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        waited >= scanner_wait_ms || GetFileAttributesW(to) != INVALID_FILE_ATTRIBUTES)
      return false;
    Sleep(pause);
    if (pause < longest_scanner_pause_ms) pause *= 2;
  }
}

// The staging directory, opened as itself for its rename: delete access,
// which no other handle shares, so from here on no one else can move it.
HANDLE open_for_rename(const wchar_t* path) {
  constexpr DWORD access =
      DELETE | FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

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

// Moves `path` aside and removes it there, only while it is still the
// object `checked` names and no process holds it: the open asks for delete
// access, which the holds do not share, and the rename goes through that
// handle. By path, another start's tidying could have put a directory just
// published in its place in the meantime.
bool remove_if_unused(const wchar_t* path, CheckedId checked, int attempt) {
  static wchar_t aside[path_capacity];
  HANDLE handle = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const CheckedId found = id_of(handle);
  bool moved = false;
  if (found.known && (!checked.known || same_object(found, checked))) {
    aside_path(aside, path, attempt);
    moved = rename_through(handle, aside);
  }
  CloseHandle(handle);
  if (!moved) return false;
  // A file in a directory's place is no tree: it goes on its own.
  if (!remove_tree(aside)) DeleteFileW(aside);
  return true;
}

// What stands in the published directory's place and failed the check goes:
// a link or junction is removed as itself where it is (a rename could take
// what it points at along, as Wine's does); anything else is moved aside
// first, which fails while it is in use.
bool remove_failed(const wchar_t* target, CheckedId checked, int attempt) {
  const DWORD attributes = GetFileAttributesW(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return remove_tree(target);
  return remove_if_unused(target, checked, attempt);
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

}  // namespace

void staging_path(wchar_t* path, const wchar_t* target) {
  hidden_sibling(path, target, staging_infix);
  append_pid(path, path_capacity);
  rt::append_bounded(path, L"_", path_capacity);
  append_random(path, path_capacity);
}

Publication publish_run_dir(const wchar_t* staging, const wchar_t* target) {
  // The hold kept since the staging directory was made gives way to a
  // handle that can rename it; what that opens must be what was unpacked
  // (another user may write to the folder and put a directory of the same
  // name in place).
  const CheckedId unpacked = id_of(run_state.run_dir_hold);
  release_run_dir();
  HANDLE own = open_for_rename(staging);
  if (own == INVALID_HANDLE_VALUE) return Publication::lost;
  if (!same_object(id_of(own), unpacked)) {
    CloseHandle(own);
    return Publication::lost;
  }
  bool staging_gone = false;
  for (int attempt = 0; attempt < publish_attempts; ++attempt) {
    const bool renamed_now = !staging_gone && rename_waiting_for_scanners(own, target);
    if (renamed_now) {
      staging_gone = true;
      CloseHandle(own);
      own = nullptr;
    }
    DirCheck found = renamed_now ? hold_own_unpacking(target) : hold_if_complete(target);
    // What was renamed must be what is held; anything else is checked in full.
    if (renamed_now && found == DirCheck::complete &&
        !same_object(id_of(run_state.run_dir_hold), unpacked))
      found = hold_if_complete(target);
    if (found == DirCheck::complete) {
      if (staging_gone) return Publication::own;
      CloseHandle(own);
      remove_tree(staging);
      return Publication::other;
    }
    // Only what was opened and found wanting is replaced. One that cannot
    // be opened may be another start's, in the moment of its rename; one in
    // use cannot be moved aside; nothing there may be another start's
    // tidying in its moment. All are tried again after a pause.
    if (found == DirCheck::missing || found == DirCheck::busy ||
        !remove_failed(target, last_broken_dir(), attempt))
      Sleep(busy_pause_ms);
  }
  if (staging_gone) return Publication::lost;
  // The start runs from its staging directory: held again, and only if it
  // is still what was unpacked (it could not be moved while `own` was open).
  CloseHandle(own);
  hold_run_dir();
  return same_object(id_of(run_state.run_dir_hold), unpacked) ? Publication::none
                                                               : Publication::lost;
}

bool set_aside_published(const wchar_t* target) {
  const CheckedId held = id_of(run_state.run_dir_hold);
  release_run_dir();
  return held.known && remove_failed(target, held, publish_attempts);
}

void tidy_reuse_folder(const wchar_t* target, bool other_versions) {
  const size_t folder = folder_length(target);
  const wchar_t* own = target + folder;
  wchar_t stem[path_capacity];
  if (!version_stem(target, stem)) return;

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
      // Unchecked: any object of that name goes, once unused.
      if (remove_if_unused(path, CheckedId{0, 0, false}, removed)) ++removed;
    }
  } while (removed < max_removals && GetTickCount64() - start < time_budget_ms &&
           FindNextFileW(find, &entry));
  FindClose(find);
}
