// RtlGenRandom has no import library entry under that name: ADVAPI32
// exports it as SystemFunction036. Several threads may bind at once: each
// finds the same module and the same address.
#include "launcher/rt/system_random.h"
#include <windows.h>

namespace rt {

namespace {
using GenRandomFn = BOOLEAN(WINAPI*)(void*, ULONG);
}  // namespace

bool system_random(void* buffer, size_t size) {
  HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!advapi) return false;
  auto generate = reinterpret_cast<GenRandomFn>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
  return generate && size <= 0xFFFFFFFFu && generate(buffer, static_cast<ULONG>(size));
}

RandomSource random_source = system_random;

}  // namespace rt
