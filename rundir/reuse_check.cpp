// The manifest is the launcher's own read-only data, written by the packer
// to payload/manifest_format.h; it is walked once per check and never
// copied. Listings go through FindFirstFileExW, one per directory, so a
// start opens no file of the application but the marker.
#include "rundir/reuse_check.h"
#include "launcher/run_state.h"
#include "paths/app_settings.h"
#include "payload/manifest_format.h"
#include "rt/rt.h"
#include "rundir/user_sid.h"
#include <windows.h>

namespace {

using GetKernelObjectSecurityFn = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION,
                                                PSECURITY_DESCRIPTOR, DWORD, DWORD*);

struct ManifestCursor {
  const unsigned char* at;
  uint64_t take(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    at += bytes;
    return value;
  }
  // A name's units stay where they are; `units` points at them.
  const unsigned char* take_text(uint16_t* length) {
    *length = static_cast<uint16_t>(take(2));
    const unsigned char* units = at;
    if (*length != manifest_format::manifest_end) at += 2 * static_cast<size_t>(*length);
    return units;
  }
};

bool equals_units(const wchar_t* name, const unsigned char* units, uint16_t length) {
  for (uint16_t i = 0; i < length; ++i) {
    if (name[i] != static_cast<wchar_t>(units[2 * i] | units[2 * i + 1] << 8)) return false;
  }
  return name[length] == 0;
}

void append_units(wchar_t* path, const unsigned char* units, uint16_t length) {
  wchar_t unit[2] = {0, 0};
  for (uint16_t i = 0; i < length; ++i) {
    unit[0] = static_cast<wchar_t>(units[2 * i] | units[2 * i + 1] << 8);
    rt::append_bounded(path, unit, path_capacity);
  }
}

// "\\?\" before a drive path, so a listing is not held to MAX_PATH.
void listing_pattern(wchar_t* pattern, const wchar_t* dir, const unsigned char* sub,
                     uint16_t sub_length) {
  pattern[0] = 0;
  if (dir[0] && dir[1] == L':' && dir[2] == L'\\') rt::copy_bounded(pattern, L"\\\\?\\", path_capacity);
  rt::append_bounded(pattern, dir, path_capacity);
  if (sub_length) {
    rt::append_bounded(pattern, L"\\", path_capacity);
    append_units(pattern, sub, sub_length);
  }
  rt::append_bounded(pattern, L"\\*", path_capacity);
}

// Moves past a group's files: where they start and how many.
const unsigned char* take_files(ManifestCursor* cursor, uint32_t* count) {
  *count = static_cast<uint32_t>(cursor->take(4));
  const unsigned char* files = cursor->at;
  for (uint32_t i = 0; i < *count; ++i) {
    uint16_t length = 0;
    cursor->take_text(&length);
    cursor->take(8);
  }
  return files;
}

// One group: the directory is listed once; every file of the group must be
// there as a plain file of its size, and no entry may be a link or junction
// (the tree is then not what was unpacked, and a check through it would
// look elsewhere).
bool group_is_complete(const wchar_t* dir, const unsigned char* files, uint32_t count,
                       const unsigned char* sub, uint16_t sub_length, wchar_t* pattern) {
  listing_pattern(pattern, dir, sub, sub_length);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return false;
  uint32_t found = 0;
  bool sound = true;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      sound = false;
      break;
    }
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const uint64_t size = static_cast<uint64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow;
    ManifestCursor file = {files};
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t length = 0;
      const unsigned char* name = file.take_text(&length);
      const uint64_t expected = file.take(8);
      if (equals_units(entry.cFileName, name, length)) {
        if (expected == size) ++found;
        break;
      }
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return sound && found == count;
}

// Listing a directory is mostly waiting for the system, so the groups are
// shared out among a few threads: share k takes every group whose index
// leaves k when divided by the number of shares. A broken group stops all.
constexpr int max_shares = 4;

struct CheckShare {
  const wchar_t* dir;
  int index;
  int count;
  volatile LONG* broken;
  wchar_t pattern[path_capacity];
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
    if (!group_is_complete(share->dir, files, count, sub, length, share->pattern)) {
      InterlockedExchange(share->broken, 1);
      return 0;
    }
  }
}

int share_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const int processors = static_cast<int>(info.dwNumberOfProcessors);
  return processors < 1 ? 1 : processors > max_shares ? max_shares : processors;
}

bool files_are_complete(const wchar_t* dir) {
  volatile LONG broken = 0;
  const int count = share_count();
  HANDLE threads[max_shares] = {};
  for (int i = 0; i < count; ++i) {
    shares[i].dir = dir;
    shares[i].index = i;
    shares[i].count = count;
    shares[i].broken = &broken;
  }
  for (int i = 1; i < count; ++i)
    threads[i] = CreateThread(nullptr, 0, check_share, &shares[i], 0, nullptr);
  check_share(&shares[0]);
  // A share whose thread could not be started is checked here.
  for (int i = 1; i < count; ++i) {
    if (threads[i]) {
      WaitForSingleObject(threads[i], INFINITE);
      CloseHandle(threads[i]);
    } else {
      check_share(&shares[i]);
    }
  }
  return !broken;
}

// NOTE: Wine opens a Linux symbolic link's target even with
// FILE_FLAG_OPEN_REPARSE_POINT and reports no reparse point through the
// handle; only the path's attributes show it (0x410). Both are asked.
bool is_plain_directory(HANDLE dir, const wchar_t* path) {
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD named = GetFileAttributesW(path);
  return GetFileInformationByHandle(dir, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         named != INVALID_FILE_ATTRIBUTES && !(named & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool same_sid(const BYTE* a, const BYTE* b) {
  if (a[1] != b[1]) return false;
  for (DWORD i = 0; i < sid_length(a); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Owned by the process's user, or by the default owner its token gives new
// objects (an elevated administrator's are owned by the Administrators
// group): what this user's own unpacking would have made.
bool is_own(HANDLE dir) {
  HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!advapi) return false;
  auto get_security = reinterpret_cast<GetKernelObjectSecurityFn>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "GetKernelObjectSecurity")));
  alignas(8) BYTE descriptor[64 + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  if (!get_security ||
      !get_security(dir, OWNER_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed))
    return false;
  // Self-relative: the owner's offset at byte 4.
  const DWORD owner_at = *reinterpret_cast<const DWORD*>(descriptor + 4);
  if (owner_at == 0 || owner_at + 8 > sizeof descriptor) return false;
  const BYTE* owner = descriptor + owner_at;
  if (owner[1] > SID_MAX_SUB_AUTHORITIES || owner_at + sid_length(owner) > sizeof descriptor)
    return false;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  return (token_sid(TokenUser, sid, sizeof sid) && same_sid(owner, sid)) ||
         (token_sid(TokenOwner, sid, sizeof sid) && same_sid(owner, sid));
}

void marker_path(wchar_t* path, const wchar_t* dir) {
  rt::copy_bounded(path, dir, path_capacity);
  rt::append_bounded(path, L"\\", path_capacity);
  wchar_t name[sizeof manifest_format::marker_name];
  for (size_t i = 0; i < sizeof name / sizeof name[0]; ++i)
    name[i] = static_cast<wchar_t>(manifest_format::marker_name[i]);
  rt::append_bounded(path, name, path_capacity);
}

// The marker holds the digest and nothing else.
bool marker_matches(const wchar_t* dir) {
  static wchar_t path[path_capacity];
  marker_path(path, dir);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char text[manifest_format::digest_length + 1];
  DWORD got = 0;
  const bool read = ReadFile(file, text, sizeof text, &got, nullptr);
  CloseHandle(file);
  if (!read || got != manifest_format::digest_length) return false;
  for (int i = 0; i < manifest_format::digest_length; ++i)
    if (static_cast<wchar_t>(text[i]) != qorvel_app_payload_digest[i]) return false;
  return qorvel_app_payload_digest[manifest_format::digest_length] == 0;
}

}  // namespace

DirCheck hold_if_complete(const wchar_t* dir) {
  HANDLE held = CreateFileW(dir, FILE_LIST_DIRECTORY | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    // A directory just renamed into place is still open with delete access
    // by the start that renamed it: a sharing violation, not damage.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DirCheck::missing
                                                                          : DirCheck::busy;
  }
  // The owner last: it loads a library, which waits while another thread
  // loads one (launcher/run_dir_lookup.cpp).
  if (!is_plain_directory(held, dir) || !marker_matches(dir) || !files_are_complete(dir) ||
      !is_own(held)) {
    CloseHandle(held);
    return DirCheck::broken;
  }
  HANDLE previous = static_cast<HANDLE>(
      InterlockedExchangePointer(const_cast<PVOID*>(&run_state.run_dir_hold), held));
  if (previous) CloseHandle(previous);
  return DirCheck::complete;
}

bool write_marker(const wchar_t* dir) {
  static wchar_t path[path_capacity];
  marker_path(path, dir);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char text[manifest_format::digest_length];
  for (int i = 0; i < manifest_format::digest_length; ++i)
    text[i] = static_cast<char>(qorvel_app_payload_digest[i]);
  DWORD written = 0;
  const bool ok = WriteFile(file, text, sizeof text, &written, nullptr) && written == sizeof text;
  return CloseHandle(file) && ok;
}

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
