#include "launcher/rundir/rename_through.h"
#include "launcher/paths/path_buffer.h"
#include "launcher/rt/rt.h"

bool rename_through(HANDLE handle, const wchar_t* path) {
  constexpr size_t name_capacity = path_capacity + 8;
  alignas(8) static unsigned char buffer[sizeof(FILE_RENAME_INFO) + 2 * name_capacity];
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
  *info = {};  // replaces nothing; no root directory
  // The system takes the name as given: an NT path, "\??\" before a drive
  // and "\??\UNC\" before a share.
  const bool prefixed = path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\';
  const bool share = !prefixed && path[0] == L'\\' && path[1] == L'\\';
  rt::copy_bounded(info->FileName, share ? L"\\??\\UNC" : L"\\??\\", name_capacity);
  rt::append_bounded(info->FileName, prefixed ? path + 4 : share ? path + 1 : path, name_capacity);
  info->FileNameLength = static_cast<DWORD>(rt::wcslen(info->FileName) * sizeof(wchar_t));
  return SetFileInformationByHandle(handle, FileRenameInfo, info, sizeof buffer) != 0;
}

