// Links made from the Linux side under Wine, junctions on Windows.
#include "dir_links.h"
#include "support/system_facts.h"
#include <windows.h>
#include <winioctl.h>
#include <cstring>

namespace {

constexpr long linux_unlink = 87;
constexpr long linux_symlink = 88;

// A Wine process is a Linux process: the system call goes straight to the
// Linux kernel, with paths in their Unix form.
long linux_call(long number, const void* first, const void* second) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second)
               : "rcx", "r11", "memory");
  return result;
}

using UnixNameFn = char*(__cdecl*)(const wchar_t*);

std::string unix_name(const std::wstring& path) {
  auto convert = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = convert ? convert(path.c_str()) : nullptr;
  std::string result = name ? name : "";
  if (name) HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// A junction: an empty directory given a mount-point reparse point naming
// the target's NT path.
bool make_junction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + target;
  USHORT substitute_bytes = static_cast<USHORT>(substitute.size() * 2);
  USHORT print_bytes = static_cast<USHORT>(target.size() * 2);
  std::string buffer(8 + 8 + substitute_bytes + 2 + print_bytes + 2, '\0');
  auto put16 = [&](size_t at, USHORT v) { memcpy(&buffer[at], &v, 2); };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  memcpy(&buffer[0], &tag, 4);
  put16(4, static_cast<USHORT>(buffer.size() - 8));
  put16(10, substitute_bytes);
  put16(12, substitute_bytes + 2);
  put16(14, print_bytes);
  memcpy(&buffer[16], substitute.data(), substitute_bytes);
  memcpy(&buffer[16 + substitute_bytes + 2], target.data(), print_bytes);
  DWORD returned = 0;
  bool made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(handle);
  if (!made) RemoveDirectoryW(link.c_str());
  return made;
}

}  // namespace

bool make_dir_link(const std::wstring& link, const std::wstring& target) {
  if (!running_under_wine()) return make_junction(link, target);
  std::string from = unix_name(target), at = unix_name(link);
  return !from.empty() && !at.empty() && linux_call(linux_symlink, from.c_str(), at.c_str()) == 0;
}

bool remove_dir_link(const std::wstring& link) {
  if (!running_under_wine()) return RemoveDirectoryW(link.c_str());
  std::string at = unix_name(link);
  return !at.empty() && linux_call(linux_unlink, at.c_str(), nullptr) == 0;
}

bool is_dir_link(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  const DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & link) == link;
}
