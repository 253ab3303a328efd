#include "launcher/rundir/file_contents.h"
#include <windows.h>
// XXH64 as zstd's decoder carries it (namespaced ZSTD_XXH64...).
#define XXH_NAMESPACE ZSTD_
#define XXH_STATIC_LINKING_ONLY
#include "common/xxhash.h"

bool file_has_contents(const wchar_t* path, uint64_t size, uint64_t digest,
                       unsigned char* buffer, unsigned long buffer_size) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  uint64_t total = 0;
  bool read = true;
  for (;;) {
    DWORD got = 0;
    read = ReadFile(file, buffer, buffer_size, &got, nullptr);
    if (!read || got == 0) break;
    XXH64_update(&state, buffer, got);
    total += got;
  }
  CloseHandle(file);
  return read && total == size && XXH64_digest(&state) == digest;
}
