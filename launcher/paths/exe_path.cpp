// The own executable path and the normalisations that make two paths of the
// same file compare equal: final path, short directory part, absolute path.
#include "launcher/paths/exe_path.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

using GetFinalPathNameByHandleWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Looked up on every call rather than imported, so that the image also loads
// on systems without it (it appeared with Windows Vista).
GetFinalPathNameByHandleWFn find_get_final_path_name() {
  HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
  if (!kernel32) return nullptr;
  return reinterpret_cast<GetFinalPathNameByHandleWFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "GetFinalPathNameByHandleW")));
}

DWORD dword_capacity(size_t capacity) {
  return capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
}

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

void remove_leading_units(wchar_t* text, size_t count) {
  size_t i = 0;
  for (; text[i + count]; ++i) text[i] = text[i + count];
  text[i] = 0;
}

}  // namespace

unsigned long final_path_of_handle(void* handle, wchar_t* path, size_t capacity) {
  GetFinalPathNameByHandleWFn get_final_path_name = find_get_final_path_name();
  return get_final_path_name ? get_final_path_name(handle, path, dword_capacity(capacity), 0) : 0;
}

void strip_final_path_prefix(wchar_t* path, const wchar_t* source) {
  if (starts_with(path, L"\\\\?\\")) {
    const wchar_t* rest = path + 4;
    if (rt::wcscmp(rest, source) == 0 || (rest[0] && rest[1] == L':'))
      remove_leading_units(path, 4);
  }
  if (starts_with(path, L"\\\\?\\UNC\\")) {
    remove_leading_units(path, 6);
    path[0] = L'\\';
  }
}

void resolve_final_path(wchar_t* dst, const wchar_t* src, size_t capacity, bool resolve) {
  if (!resolve) {
    rt::copy_bounded(dst, src, capacity);
    return;
  }
  // Access 0 and no backup semantics: enough for a handle to a file, and
  // directories do not open this way.
  HANDLE file = CreateFileW(src, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  rt::copy_bounded(dst, src, capacity);
  if (file == INVALID_HANDLE_VALUE) return;
  const DWORD length = final_path_of_handle(file, dst, capacity);
  CloseHandle(file);
  if (length >= capacity) rt::abort();
  strip_final_path_prefix(dst, src);
}

void shorten_dir_part(wchar_t* path, size_t capacity) {
  wchar_t* last_backslash = nullptr;
  for (wchar_t* p = path; *p; ++p) {
    if (*p == L'\\') last_backslash = p;
  }
  wchar_t* file_name = nullptr;
  if (last_backslash) {
    *last_backslash = 0;
    file_name = rt::wcsdup(last_backslash + 1);
    if (!file_name) rt::abort();
  }
  DWORD needed = GetShortPathNameW(path, nullptr, 0);
  if (needed != 0) {
    wchar_t* short_form = static_cast<wchar_t*>(rt::malloc((needed + 1) * sizeof(wchar_t)));
    if (!short_form) rt::abort();
    DWORD written = GetShortPathNameW(path, short_form, needed);
    // Grown since the first query: the path changed under us.
    if (written > needed) rt::abort();
    // A second query that fails keeps the directory part as it was.
    if (written != 0) rt::copy_bounded(path, short_form, capacity);
    rt::free(short_form);
  }
  if (file_name) {
    rt::append_bounded(path, L"\\", capacity);
    rt::append_bounded(path, file_name, capacity);
    rt::free(file_name);
  }
}

const wchar_t* get_own_exe_path(bool resolved) {
  wchar_t* path = resolved ? run_state.own_exe_path_resolved : run_state.own_exe_path_reported;
  if (path[0]) return path;
  // A path that fills the whole buffer has been cut short by the system;
  // like every other path here, it is never used cut short.
  DWORD length = GetModuleFileNameW(nullptr, path, own_path_capacity);
  if (length >= static_cast<DWORD>(own_path_capacity)) rt::abort();
  if (length == 0) {
    path[0] = 0;
    return path;
  }
  if (resolved) {
    resolve_final_path(path, path, own_path_capacity, true);
    shorten_dir_part(path, own_path_capacity);
  }
  return path;
}

void make_run_dir_absolute() { make_absolute(run_state.run_dir); }

void make_absolute(wchar_t* path) {
  wchar_t full[path_capacity];
  DWORD length = GetFullPathNameW(path, path_capacity, full, nullptr);
  if (length == 0 || length > static_cast<DWORD>(path_capacity - 1)) rt::abort();
  rt::copy_bounded(path, full, path_capacity);
}
