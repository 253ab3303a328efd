// SHELL32 loaded from the system folder on first use. Several threads may
// bind at once: each finds the same module and the same addresses.
#include "launcher/rt/shell32.h"
#include <shlobj.h>

namespace rt {

namespace {

using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

void* shell32_function(const char* name) {
  HMODULE shell32 = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!shell32) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(shell32, name));
}

}  // namespace

HRESULT shell_folder_path(int folder_id, wchar_t* path) {
  auto get = reinterpret_cast<GetFolderPathFn>(shell32_function("SHGetFolderPathW"));
  if (!get) return E_FAIL;
  return get(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, path);
}

}  // namespace rt
