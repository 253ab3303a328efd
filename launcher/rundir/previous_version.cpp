// Moving the previous version's directory is the cheap way: a file that did
// not change costs a read to confirm it, not a write. Copying it instead
// would cost more than unpacking it, since the payload must be decoded past
// it either way; and a hard link would let a change through one version's
// name change the other's file. So a directory in use is left alone and
// this start unpacks everything, as a first start does.
#include "launcher/rundir/previous_version.h"
#include "formats/manifest_format.h"
#include "launcher/diag/time_marks.h"
#include "launcher/entry/run_state.h"
#include "launcher/payload/overlapped_extract.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/dir_owner.h"
#include "launcher/rundir/file_contents.h"
#include "launcher/rundir/leftover_checks.h"
#include "launcher/rundir/manifest_index.h"
#include "launcher/rundir/plain_dir.h"
#include "launcher/rundir/remove_tree.h"
#include "launcher/rundir/rename_through.h"
#include "launcher/rundir/reuse_check.h"
#include "launcher/rundir/reuse_marker.h"
#include "launcher/rundir/reuse_names.h"
#include "launcher/rundir/run_dir_hold.h"
#include <windows.h>

namespace {

// Today's markers say nothing of a content version: theirs is 1.
constexpr uint16_t markers_content_version = 1;

PathBuffer candidate;
PathBuffer newest;

// The newest directory of another version (<version>-<digest>, any version)
// whose marker names it, in `newest`; false when there is none or `target`
// is not named so.
bool find_newest_other_version(const wchar_t* target) {
  const size_t folder = folder_length(target);
  const wchar_t* digest = nullptr;
  if (folder == 0 || !is_version_dir_name(target + folder, L"", &digest)) return false;
  rt::copy_bounded(candidate, target, path_capacity);
  if (!put_name(candidate, folder, L"*")) return false;
  WIN32_FIND_DATAW entry;
  HANDLE find =
      FindFirstFileExW(candidate, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  ULONGLONG newest_time = 0;
  do {
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            FILE_ATTRIBUTE_DIRECTORY ||
        !is_version_dir_name(entry.cFileName, target + folder, &digest) ||
        !put_name(candidate, folder, entry.cFileName))
      continue;
    const ULONGLONG created = static_cast<ULONGLONG>(entry.ftCreationTime.dwHighDateTime) << 32 |
                              entry.ftCreationTime.dwLowDateTime;
    if (found && created <= newest_time) continue;
    const MarkerFacts marker = read_marker_of(candidate, digest);
    if (!marker.matches || !marker.published_there) continue;
    rt::copy_bounded(newest, candidate, path_capacity);
    newest_time = created;
    found = true;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return found;
}

// Moves `from` to `to` only if it is a plain directory of this user's that
// no process holds or has a file open in.
bool move_if_unused(const wchar_t* from, const wchar_t* to, CheckedId* moved) {
  HANDLE dir = CreateFileW(from, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  *moved = id_of(dir);
  const bool ok = moved->known && is_plain_directory(dir, from) && is_owned_by_this_user(dir) &&
                  rename_through(dir, to);
  CloseHandle(dir);
  return ok;
}

// Removes, below `dir`, every entry whose path below `root` the manifest does not
// name as what it is, and every link or junction as itself: what is left is
// only files and directories of the new version's names.
void remove_what_the_manifest_lacks(wchar_t* dir, size_t root) {
  static WIN32_FIND_DATAW entry;  // read before each recursion, refilled after
  const size_t length = rt::wcslen(dir);
  if (length + 3 >= static_cast<size_t>(path_capacity)) return;
  rt::append_bounded(dir, L"\\*", path_capacity);
  HANDLE find = FindFirstFileExW(dir, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  dir[length] = 0;
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t* name = entry.cFileName;
    if (name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]))) continue;
    dir[length] = 0;
    rt::append_bounded(dir, L"\\", path_capacity);
    rt::append_bounded(dir, name, path_capacity);
    const DWORD attributes = entry.dwFileAttributes;
    const bool is_dir = attributes & FILE_ATTRIBUTE_DIRECTORY;
    const IndexedEntry* wanted = find_in_manifest(dir + root + 1);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (is_dir ? !RemoveDirectoryW(dir) : !DeleteFileW(dir)) remove_tree(dir);
    } else if (is_dir && wanted && wanted->is_dir) {
      remove_what_the_manifest_lacks(dir, root);
    } else if (is_dir) {
      remove_tree(dir);
    } else if (!wanted || wanted->is_dir) {
      if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(dir, FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(dir);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  dir[length] = 0;
}

bool holds_its_record(const wchar_t* path, const wchar_t* name, uint64_t size,
                      unsigned char* buffer, unsigned long buffer_size) {
  const IndexedEntry* entry = find_in_manifest(name);
  return entry && !entry->is_dir && entry->size == size &&
         sole_file_has_contents(path, size, entry->digest, buffer, buffer_size);
}

}  // namespace

bool adopt_previous_version(const wchar_t* target) {
  keep_files_already_there(nullptr);
  if (!build_manifest_index() || manifest_content_version() != markers_content_version ||
      !find_newest_other_version(target))
    return false;
  CheckedId moved = {};
  if (!move_if_unused(newest, run_state.run_dir, &moved)) return false;
  // Held by path once the handle that moved it is closed (a hold shares no
  // delete access): it must still be what was moved.
  hold_run_dir();
  if (!same_object(id_of(run_state.run_dir_hold), moved)) {
    release_run_dir();
    return false;
  }
  static PathBuffer walk;
  rt::copy_bounded(walk, run_state.run_dir, path_capacity);
  remove_what_the_manifest_lacks(walk, rt::wcslen(walk));
  keep_files_already_there(holds_its_record);
  time_mark(TimeMark::previous_version_taken);
  return true;
}
