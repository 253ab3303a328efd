// Links made from the Linux side under Wine, junctions on Windows.
#include "dir_links.h"
#include "support/system_facts.h"
#include <windows.h>

#include "tests/fixtures/apps/app_support.h"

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
