// Several threads may bind at once: each finds the same modules and the
// same addresses.
#include "launcher/rt/security_api.h"
#include <windows.h>

namespace rt {

void* security_function(const char* name) {
  if (HMODULE base = GetModuleHandleW(L"kernelbase.dll")) {
    if (FARPROC found = GetProcAddress(base, name)) return reinterpret_cast<void*>(found);
  }
  HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!advapi) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(advapi, name));
}

}  // namespace rt
