// The marker's bytes: the payload's digest in ASCII; then, for a directory
// whose files may not all be on the disk yet, one '~'; then the path the
// directory was published at, in UTF-16LE units without a terminator. A
// path has an even number of bytes, so the '~' is told apart by the
// length alone.
#include "launcher/rundir/reuse_marker.h"
#include "formats/app_settings.h"
#include "formats/manifest_format.h"
#include "launcher/entry/run_state.h"
#include "launcher/payload/flush_file.h"
#include "launcher/paths/run_ids.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/leftover_checks.h"
#include <windows.h>

namespace {

constexpr unsigned char pending_mark = '~';
constexpr DWORD marker_capacity = manifest_format::digest_length + 1 + 2 * path_capacity;
// One byte more than the longest marker, so an oversized file reads as marker_capacity + 1 bytes
// and is refused by its length, not taken for a valid one cut short. Reading and composing share
// this buffer, so calls must not overlap.
unsigned char marker_text[marker_capacity + 1];

void marker_path(wchar_t* path, const wchar_t* dir) {
  rt::copy_bounded(path, dir, path_capacity);
  rt::append_bounded(path, L"\\", path_capacity);
  // marker_name is a narrow string whose size counts the terminator, so the widening loop ends the
  // name as well.
  wchar_t name[sizeof manifest_format::marker_name];
  for (size_t i = 0; i < sizeof name / sizeof name[0]; ++i)
    name[i] = static_cast<wchar_t>(manifest_format::marker_name[i]);
  rt::append_bounded(path, name, path_capacity);
}

// Shares delete access: a marker being made durable is renamed over this
// one meanwhile, and what is open here is read whole all the same.
DWORD read_marker_bytes(const wchar_t* dir) {
  static wchar_t path[path_capacity];
  marker_path(path, dir);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD length = 0, got = 0;
  bool read = true;
  while (length < sizeof marker_text &&
         (read = ReadFile(file, marker_text + length, sizeof marker_text - length, &got,
                          nullptr)) &&
         got)
    length += got;
  CloseHandle(file);
  // A read that fails part-way counts as no marker: 0 is shorter than a digest, so read_marker_of
  // matches nothing.
  return read ? length : 0;
}

// The low byte comes first: 'C' (0x43) is stored as 43 00, and a directory of 20 units needs
// exactly 40 bytes. A marker of the digest alone leaves 0 bytes and so names no directory.
bool names_path(const unsigned char* units, DWORD bytes, const wchar_t* dir) {
  if (bytes % 2 || bytes / 2 != rt::wcslen(dir)) return false;
  for (DWORD i = 0; i < bytes / 2; ++i)
    if (static_cast<wchar_t>(units[2 * i] | units[2 * i + 1] << 8) != dir[i]) return false;
  return true;
}

// Fills marker_text for the write_new that follows at once. The room is not checked here: both
// callers first refuse a path of path_capacity units or more, so the longest one left fits behind
// the digest and the '~'.
DWORD compose(const wchar_t* published_at, bool durable) {
  DWORD length = 0;
  for (int i = 0; i < manifest_format::digest_length; ++i)
    marker_text[length++] = static_cast<unsigned char>(qorvel_app_payload_digest[i]);
  if (!durable) marker_text[length++] = pending_mark;
  for (const wchar_t* unit = published_at; *unit; ++unit) {
    marker_text[length++] = static_cast<unsigned char>(*unit & 0xFF);
    marker_text[length++] = static_cast<unsigned char>(*unit >> 8);
  }
  return length;
}

// Markers an ended start left half made (`<marker>.<pid>`, never renamed)
// go, once their start is gone.
void remove_ended_starts_markers(const wchar_t* marker) {
  static wchar_t pattern[path_capacity];
  rt::copy_bounded(pattern, marker, path_capacity);
  rt::append_bounded(pattern, L".*", path_capacity);
  const size_t folder = folder_length(marker);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    DWORD pid = 0;
    // On Windows the pattern "name.*" also finds the bare name; the unit here is then the
    // terminator and no dot, so the marker in use is passed over.
    const wchar_t* dot = entry.cFileName + sizeof manifest_format::marker_name - 1;
    const wchar_t* end = *dot == L'.' ? parse_pid(dot + 1, &pid) : nullptr;
    // The pid must run to the end of the name. The search has already taken its pattern, so the
    // same buffer can now hold the found file's path for the delete.
    if (!end || *end || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !parent_is_gone(pid, entry.ftCreationTime) ||
        !put_name(pattern, folder, entry.cFileName))
      continue;
    DeleteFileW(pattern);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

bool write_new(const wchar_t* path, DWORD length, bool flush) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, marker_text, length, &written, nullptr) && written == length &&
                  (!flush || flush_file(file));
  // CloseHandle stands first so that the handle is closed even when the write or the flush failed.
  return CloseHandle(file) && ok;
}

}  // namespace

MarkerFacts read_marker(const wchar_t* dir) { return read_marker_of(dir, qorvel_app_payload_digest); }

MarkerFacts read_marker_of(const wchar_t* dir, const wchar_t* digest) {
  MarkerFacts facts = {false, false, false};
  const DWORD length = read_marker_bytes(dir);
  if (length < static_cast<DWORD>(manifest_format::digest_length) || length > marker_capacity)
    return facts;
  for (int i = 0; i < manifest_format::digest_length; ++i)
    if (static_cast<wchar_t>(marker_text[i]) != digest[i]) return facts;
  if (digest[manifest_format::digest_length] != 0) return facts;
  facts.matches = true;
  // With a path of 20 units, 40 bytes behind the digest mean durable and 41 mean pending. An odd
  // rest is at least 1, so the byte compared with '~' was really read; an odd rest that starts
  // otherwise is no known shape, and the match is taken back.
  DWORD rest = length - manifest_format::digest_length;
  const unsigned char* path = marker_text + manifest_format::digest_length;
  facts.durable = rest % 2 == 0;
  if (!facts.durable && *path == pending_mark) {
    ++path;
    --rest;
  } else if (!facts.durable) {
    facts.matches = false;
    return facts;
  }
  facts.published_there = names_path(path, rest, dir);
  return facts;
}

bool write_pending_marker(const wchar_t* dir, const wchar_t* published_at) {
  static wchar_t path[path_capacity];
  marker_path(path, dir);
  if (rt::wcslen(published_at) >= path_capacity) return false;
  return write_new(path, compose(published_at, false), false);
}

bool mark_durable(const wchar_t* dir, const wchar_t* published_at) {
  static wchar_t path[path_capacity];
  static wchar_t fresh[path_capacity];
  marker_path(path, dir);
  rt::copy_bounded(fresh, path, path_capacity);
  rt::append_bounded(fresh, L".", path_capacity);
  append_pid(fresh, path_capacity);
  if (rt::wcslen(published_at) >= path_capacity) return false;
  remove_ended_starts_markers(path);
  DeleteFileW(fresh);  // an earlier start of this id, ended before its rename
  // Flushed before the rename: otherwise a power cut could leave the marker's name on contents
  // that never reached the disk.
  if (!write_new(fresh, compose(published_at, true), true)) {
    DeleteFileW(fresh);
    return false;
  }
  if (MoveFileExW(fresh, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  DeleteFileW(fresh);
  return false;
}
