// The manifest is the launcher's own read-only data, written by the packer
// to formats/manifest_format.h; it is walked once per check and never
// copied. Every directory and file of it is looked up by path with
// NtQueryFullAttributesFile (look_up), which opens no handle: a start opens
// no file of the application but the marker. A listing per directory would open and close
// a handle for each; under Wine each of those waits for the server, which
// made the listings of a 960-file application twice as slow as the
// lookups (29 against 13 ms).
#include "launcher/rundir/reuse_check.h"
#include "launcher/diag/time_marks.h"
#include "launcher/entry/run_state.h"
#include "formats/app_settings.h"
#include "formats/manifest_format.h"
#include "launcher/rt/rt.h"
#include "launcher/rt/thread_start.h"
#include "launcher/rundir/dir_owner.h"
#include "launcher/rundir/file_contents.h"
#include "launcher/rundir/manifest_reader.h"
#include "launcher/rundir/plain_dir.h"
#include "launcher/rundir/reuse_marker.h"
#include "launcher/rundir/user_sid.h"
#include <windows.h>
#include <winternl.h>

namespace {

// "\\?\" before a drive path, so a lookup is not held to MAX_PATH; then
// the directory and, when there is one, the group's subdirectory. Returns
// the path's length.
size_t group_path(wchar_t* path, const wchar_t* dir, const unsigned char* sub,
                  uint16_t sub_length) {
  path[0] = 0;
  if (dir[0] && dir[1] == L':' && dir[2] == L'\\') rt::copy_bounded(path, L"\\\\?\\", path_capacity);
  rt::append_bounded(path, dir, path_capacity);
  if (sub_length) {
    rt::append_bounded(path, L"\\", path_capacity);
    append_units(path, sub, sub_length);
  }
  return rt::wcslen(path);
}

// NtQueryFullAttributesFile is what GetFileAttributesExW calls. For a
// "\\?\" path the conversion in between only swaps that prefix for "\??\",
// in a copy of the path on the heap, so a lookup asks it directly, on the
// same buffer with the prefix changed in place: a tenth of the check's time
// under Wine. Bound before the check's threads start.
struct NetworkOpenInformation {
  LARGE_INTEGER creation, last_access, last_write, change, allocation, end_of_file;
  ULONG attributes;
};
using QueryFullAttributesFn = LONG(NTAPI*)(OBJECT_ATTRIBUTES*, NetworkOpenInformation*);
QueryFullAttributesFn query_full_attributes;

void bind_query_full_attributes() {
  if (query_full_attributes) return;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
    query_full_attributes = reinterpret_cast<QueryFullAttributesFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryFullAttributesFile")));
}

// Attributes and size of what `path` names; false when it cannot be asked.
bool look_up(wchar_t* path, ULONG* attributes, uint64_t* size) {
  const size_t length = rt::wcslen(path);
  if (query_full_attributes && path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' &&
      path[3] == L'\\' && length < 0x7FFF) {
    UNICODE_STRING name = {static_cast<USHORT>(2 * length), static_cast<USHORT>(2 * length), path};
    OBJECT_ATTRIBUTES object = {};
    object.Length = sizeof object;
    object.ObjectName = &name;
    object.Attributes = OBJ_CASE_INSENSITIVE;
    NetworkOpenInformation info;
    path[1] = L'?';
    const LONG status = query_full_attributes(&object, &info);
    path[1] = L'\\';
    if (status < 0) return false;
    *attributes = info.attributes;
    *size = static_cast<uint64_t>(info.end_of_file.QuadPart);
    return true;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  *attributes = data.dwFileAttributes;
  *size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return true;
}

// The entry the path names itself, not what a link or junction there
// points to: the lookup reports a link's own attributes.
bool has_attributes(wchar_t* path, bool directory, uint64_t size) {
  ULONG attributes = 0;
  uint64_t found_size = 0;
  if (!look_up(path, &attributes, &found_size)) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  if (directory) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return !(attributes & FILE_ATTRIBUTE_DIRECTORY) && found_size == size;
}

// Built with --reuse-check contents, every file is read through and its
// XXH64 compared with the packer's (file_contents.h): an instance that
// writes to it meanwhile makes it differ, as it should.
constexpr DWORD read_piece = 65536;

// One group: its directory a plain directory (the held directory itself is
// checked through the hold), and every file of it a plain file of its size.
// No link or junction may stand anywhere in the tree: a lookup through one
// would look elsewhere. The manifest has a group for every directory, so
// each directory on a file's path is checked as a group of its own.
bool group_is_complete(const wchar_t* dir, const unsigned char* files, uint32_t count,
                       const unsigned char* sub, uint16_t sub_length, wchar_t* path,
                       unsigned char* buffer) {
  const size_t base = group_path(path, dir, sub, sub_length);
  if (sub_length && !has_attributes(path, true, 0)) return false;
  ManifestCursor cursor = {files};
  for (uint32_t i = 0; i < count; ++i) {
    const ManifestFile file = cursor.take_file();
    path[base] = 0;
    rt::append_bounded(path, L"\\", path_capacity);
    append_units(path, file.name, file.length);
    if (!has_attributes(path, false, file.size)) return false;
    if (qorvel_app_reuse_check_contents &&
        !file_has_contents(path, file.size, file.digest, buffer, read_piece))
      return false;
  }
  return true;
}

// Moves past a group's files: where they start and how many.
const unsigned char* take_files(ManifestCursor* cursor, uint32_t* count) {
  *count = static_cast<uint32_t>(cursor->take(4));
  const unsigned char* files = cursor->at;
  for (uint32_t i = 0; i < *count; ++i) cursor->take_file();
  return files;
}

// The lookups need nothing from each other, so the groups are
// shared out among a few threads: share k takes every group whose index
// leaves k when divided by the number of shares. A broken group stops all.
constexpr int max_shares = 4;

struct CheckShare {
  const wchar_t* dir;
  int index;
  int count;
  volatile LONG* broken;
  wchar_t path[path_capacity];
  unsigned char buffer[read_piece];  // with --reuse-check contents
};

CheckShare shares[max_shares];

DWORD WINAPI check_share(void* argument) {
  CheckShare* share = static_cast<CheckShare*>(argument);
  ManifestCursor cursor = {qorvel_app_manifest};
  uint16_t length = 0;
  cursor.take_text(&length);  // the main library's name
  for (int group = 0;; ++group) {
    const unsigned char* sub = cursor.take_text(&length);
    if (length == manifest_format::manifest_end) return 0;
    uint32_t count = 0;
    const unsigned char* files = take_files(&cursor, &count);
    if (group % share->count != share->index) continue;
    if (*share->broken) return 0;
    if (!group_is_complete(share->dir, files, count, sub, length, share->path, share->buffer)) {
      InterlockedExchange(share->broken, 1);
      return 0;
    }
  }
}

// One share per processor.
int share_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const int processors = static_cast<int>(info.dwNumberOfProcessors);
  return processors < 1 ? 1 : processors > max_shares ? max_shares : processors;
}

// The file check of one hold_checked: its shares but the first start on
// threads of their own, and this thread takes the first once it has made
// the other steps.
struct FileCheck {
  volatile LONG broken;
  int count;
  HANDLE threads[max_shares];
};
FileCheck file_check;

void start_file_check(const wchar_t* dir) {
  bind_query_full_attributes();
  file_check.broken = 0;
  file_check.count = share_count();
  for (int i = 0; i < file_check.count; ++i) {
    shares[i].dir = dir;
    shares[i].index = i;
    shares[i].count = file_check.count;
    shares[i].broken = &file_check.broken;
    file_check.threads[i] =
        i ? rt::start_thread(check_share, &shares[i], rt::own_code_stack) : nullptr;
  }
}

// True when every share found its files complete. With `needed` false (an
// earlier step failed) the shares stop at their next group.
bool finish_file_check(bool needed) {
  if (!needed) InterlockedExchange(&file_check.broken, 1);
  check_share(&shares[0]);
  // A share whose thread could not be started is checked here.
  for (int i = 1; i < file_check.count; ++i) {
    if (file_check.threads[i]) {
      WaitForSingleObject(file_check.threads[i], INFINITE);
      CloseHandle(file_check.threads[i]);
    } else {
      check_share(&shares[i]);
    }
  }
  return needed && !file_check.broken;
}

// What the marker of the last directory checked said.
MarkerFacts marker;

bool marker_matches(const wchar_t* dir) {
  marker = read_marker(dir);
  return marker.matches;
}

// A step of the check that passed, marked as done.
bool checked_step(bool passed, TimeMark done) {
  if (passed) time_mark(done);
  return passed;
}

CheckedId broken_dir;

DirCheck hold_checked(const wchar_t* dir, bool check_files) {
  broken_dir.known = false;
  HANDLE held = CreateFileW(dir, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    // A directory just renamed into place is still open with delete access
    // by the start that renamed it: a sharing violation, not damage.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DirCheck::missing
                                                                          : DirCheck::busy;
  }
  time_mark(TimeMark::dir_held);
  // The lookups of the files take most of the check: they start first, and
  // the steps of a call or two each are made meanwhile.
  if (check_files) start_file_check(dir);
  const bool rest_passed = checked_step(is_plain_directory(held, dir), TimeMark::dir_is_plain) &&
                           checked_step(marker_matches(dir), TimeMark::marker_read) &&
                           checked_step(is_owned_by_this_user(held), TimeMark::owner_checked);
  const bool files_passed = !check_files || finish_file_check(rest_passed);
  if (!rest_passed || !checked_step(files_passed, TimeMark::files_checked)) {
    broken_dir = id_of(held);
    CloseHandle(held);
    return DirCheck::broken;
  }
  HANDLE previous = static_cast<HANDLE>(
      InterlockedExchangePointer(const_cast<PVOID*>(&run_state.run_dir_hold), held));
  if (previous) CloseHandle(previous);
  return DirCheck::complete;
}

}  // namespace

CheckedId last_broken_dir() { return broken_dir; }

bool last_complete_was_published_there() { return marker.published_there; }

bool last_complete_is_durable() { return marker.durable; }

bool same_object(CheckedId a, CheckedId b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

CheckedId id_of(void* handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return {0, 0, false};
  return {info.dwVolumeSerialNumber,
          static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, true};
}

DirCheck hold_if_complete(const wchar_t* dir) { return hold_checked(dir, true); }

DirCheck hold_own_unpacking(const wchar_t* dir) { return hold_checked(dir, false); }

void manifest_main_library(wchar_t* name, size_t capacity) {
  ManifestCursor cursor = {qorvel_app_manifest};
  uint16_t length = 0;
  const unsigned char* units = cursor.take_text(&length);
  if (length == manifest_format::manifest_end || static_cast<size_t>(length) + 1 > capacity)
    rt::abort();
  for (uint16_t i = 0; i < length; ++i)
    name[i] = static_cast<wchar_t>(units[2 * i] | units[2 * i + 1] << 8);
  name[length] = 0;
}
