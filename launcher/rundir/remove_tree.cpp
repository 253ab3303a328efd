// The walk uses "\\?\" paths throughout, since a run directory may hold
// paths of up to 4095 units (record names reach 1023). Paths are only ever
// resolved through directories that the walk holds open, and nothing is
// deleted by name: each deletion goes through the handle that was checked.
#include "launcher/rundir/remove_tree.h"
#include "launcher/entry/run_state.h"
#include "launcher/rundir/removal_helpers.h"
#include <windows.h>

namespace {

constexpr int walk_capacity = removal_path_capacity;
// One listing call's worth; a single entry needs at most 104 + 2 * 255 bytes.
constexpr DWORD listing_size = 1024;

// A link is opened as itself, and no one may rename or delete what the walk
// holds: without FILE_SHARE_DELETE a held directory cannot be swapped.
constexpr DWORD open_flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD held_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD entry_access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

struct Walk {
  wchar_t path[walk_capacity];
  int length;
  bool with_helpers;
  RemovalBudget* budget;

  bool stopped() const {
    return budget && InterlockedCompareExchange(&budget->deleted, 0, 0) >=
                         InterlockedCompareExchange(&budget->allowed, 0, 0);
  }
  void count_deletion() const {
    if (budget) InterlockedIncrement(&budget->deleted);
  }

  bool push(const wchar_t* name, int units) {
    if (length + 1 + units + 1 >= walk_capacity) return false;
    path[length++] = L'\\';
    for (int i = 0; i < units; ++i) path[length++] = name[i];
    path[length] = 0;
    return true;
  }
  void pop(int to) {
    length = to;
    path[length] = 0;
  }
};

bool is_dot_entry(const wchar_t* name, int units) {
  return name[0] == L'.' && (units == 1 || (units == 2 && name[1] == L'.'));
}

HANDLE open_as_itself(const wchar_t* path, bool to_list) {
  DWORD access = entry_access | (to_list ? FILE_LIST_DIRECTORY : 0);
  return CreateFileW(path, access, held_sharing, nullptr, OPEN_EXISTING, open_flags, nullptr);
}

// Marks the opened entry for deletion when its last handle closes. A
// read-only file is made writable first, through the same handle.
bool delete_through(HANDLE handle, DWORD attributes) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    return true;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  FILE_BASIC_INFO basic = {};  // zero times: left as they are
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE);
  basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
         SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

void delete_counted(const Walk* walk, HANDLE handle, DWORD attributes) {
  if (delete_through(handle, attributes)) walk->count_deletion();
}

// The handle shows the very file the listing named. Where the file system
// gives no identities (a listed id of 0) there is nothing to compare.
// NOTE: this also catches a swap that an open following a link would hide,
// as Wine's does (a handle to the target, without the reparse attribute).
bool is_listed_entry(const BY_HANDLE_FILE_INFORMATION& info, const FILE_ID_BOTH_DIR_INFO* listed) {
  ULONGLONG listed_id = static_cast<ULONGLONG>(listed->FileId.QuadPart);
  if (listed_id == 0) return true;
  ULONGLONG opened_id = static_cast<ULONGLONG>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return opened_id == listed_id;
}

void remove_contents(Walk* walk, HANDLE dir);

// walk->path names the entry; `listed` is what the parent's listing said.
// Entries listed as no directory may go to the helpers.
void remove_entry(Walk* walk, const FILE_ID_BOTH_DIR_INFO* listed) {
  const DWORD listed_attributes = listed->FileAttributes;
  const bool listed_as_link = listed_attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  const bool listed_as_dir = listed_attributes & FILE_ATTRIBUTE_DIRECTORY;
  const bool to_list = listed_as_dir && !listed_as_link;
  if (!to_list && walk->with_helpers) {
    hand_out_entry(walk->path, listed);
    return;
  }
  HANDLE handle = open_as_itself(walk->path, to_list);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) && is_listed_entry(info, listed)) {
    const DWORD attributes = info.dwFileAttributes;
    const bool link = listed_as_link || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (link || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      delete_counted(walk, handle, attributes);
    } else if (listed_as_dir) {
      remove_contents(walk, handle);
      delete_counted(walk, handle, attributes);
    }
  }
  CloseHandle(handle);
}

// Lists the held directory through its handle and removes each entry.
void remove_contents(Walk* walk, HANDLE dir) {
  const int base = walk->length;
  alignas(8) BYTE listing[listing_size];
  while (!walk->stopped() &&
         GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, listing, sizeof listing)) {
    DWORD offset = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing + offset);
      const int units = static_cast<int>(entry->FileNameLength / sizeof(wchar_t));
      if (walk->stopped()) break;
      if (!is_dot_entry(entry->FileName, units) && walk->push(entry->FileName, units)) {
        remove_entry(walk, entry);
        walk->pop(base);
      }
      if (!entry->NextEntryOffset) break;
      offset += entry->NextEntryOffset;
    }
  }
  // The directory is deleted next: everything below it must be gone first.
  if (walk->with_helpers) wait_for_handed_out_entries();
}

// "\\?\" in front of a drive path, "\\?\UNC\" in place of the "\\" of a UNC
// path; a path that already has the prefix stays as it is.
bool start_walk(Walk* walk, const wchar_t* dir) {
  const wchar_t* prefix = L"\\\\?\\";
  const wchar_t* rest = dir;
  if (dir[0] == L'\\' && dir[1] == L'\\') {
    bool extended = (dir[2] == L'?' || dir[2] == L'.') && dir[3] == L'\\';
    prefix = extended ? L"" : L"\\\\?\\UNC";
    rest = extended ? dir : dir + 1;
  }
  walk->length = 0;
  for (const wchar_t* p = prefix; *p; ++p) walk->path[walk->length++] = *p;
  for (const wchar_t* p = rest; *p; ++p) {
    if (walk->length + 2 >= walk_capacity) return false;
    walk->path[walk->length++] = *p;
  }
  walk->path[walk->length] = 0;
  return true;
}

bool is_gone(const wchar_t* path) { return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; }

}  // namespace

void remove_listed_entry(const wchar_t* path, const FILE_ID_BOTH_DIR_INFO* listed) {
  Walk walk;
  walk.with_helpers = false;
  walk.budget = nullptr;
  if (!start_walk(&walk, path)) return;
  remove_entry(&walk, listed);
}

bool remove_tree(const wchar_t* dir, bool with_helpers, RemovalBudget* budget) {
  Walk walk;
  walk.with_helpers = false;
  walk.budget = budget;
  if (!start_walk(&walk, dir)) return false;
  const DWORD named = GetFileAttributesW(walk.path);
  if (named == INVALID_FILE_ATTRIBUTES) return true;
  const bool named_link = named & FILE_ATTRIBUTE_REPARSE_POINT;
  HANDLE root = open_as_itself(walk.path, !named_link);
  if (root == INVALID_HANDLE_VALUE) return is_gone(walk.path);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(root, &info)) {
    const DWORD attributes = info.dwFileAttributes;
    if (named_link || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      delete_counted(&walk, root, attributes);
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      walk.with_helpers = with_helpers && claim_removal_helpers();
      remove_contents(&walk, root);
      if (walk.with_helpers) release_removal_helpers();
      delete_counted(&walk, root, attributes);
    }
  }
  CloseHandle(root);
  return is_gone(walk.path);
}
