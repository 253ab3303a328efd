/*
 * Confirms a file by reading it once to its end through the caller's buffer, hashing as it goes.
 * Both public functions end in check, which opens the file, may first require a single name, and
 * closes the handle whatever the result. A call that fails anywhere gives false, the same answer
 * as differing bytes.
 */
#include "launcher/rundir/file_contents.h"
#include <windows.h>
// XXH64 as zstd's decoder carries it (namespaced ZSTD_XXH64...).
#define XXH_NAMESPACE ZSTD_
#define XXH_STATIC_LINKING_ONLY
#include "common/xxhash.h"

namespace {

// The standard information alone: asking for everything
// (GetFileInformationByHandle) costs Wine milliseconds a file.
bool has_one_name(HANDLE file) {
  FILE_STANDARD_INFO info;
  return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) &&
         info.NumberOfLinks == 1;
}

bool read_matches(HANDLE file, uint64_t size, uint64_t digest, unsigned char* buffer,
                  unsigned long buffer_size) {
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, buffer_size, &got, nullptr)) return false;
    if (got == 0) break;
    XXH64_update(&state, buffer, got);
    total += got;
    // A file longer than expected is given up at the first read that passes size, so one that
    // keeps growing cannot hold the loop.
    if (total > size) return false;
  }
  // A shorter file shows only here, at its end; the digest is worked out only when the sizes
  // agree.
  return total == size && XXH64_digest(&state) == digest;
}

bool check(const wchar_t* path, uint64_t size, uint64_t digest, unsigned char* buffer,
           unsigned long buffer_size, bool sole) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool matches =
      (!sole || has_one_name(file)) && read_matches(file, size, digest, buffer, buffer_size);
  CloseHandle(file);
  return matches;
}

}  // namespace

bool file_has_contents(const wchar_t* path, uint64_t size, uint64_t digest,
                       unsigned char* buffer, unsigned long buffer_size) {
  return check(path, size, digest, buffer, buffer_size, false);
}

bool sole_file_has_contents(const wchar_t* path, uint64_t size, uint64_t digest,
                            unsigned char* buffer, unsigned long buffer_size) {
  return check(path, size, digest, buffer, buffer_size, true);
}
