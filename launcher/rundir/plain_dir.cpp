// Plain directories: the test a reused directory and a child's run
// directory pass before anything in them is trusted.
#include "launcher/rundir/plain_dir.h"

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

bool is_plain_directory_at(const wchar_t* path) {
  HANDLE dir = CreateFileW(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  const bool plain = is_plain_directory(dir, path);
  CloseHandle(dir);
  return plain;
}
