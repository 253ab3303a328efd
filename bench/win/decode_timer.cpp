// Times the launcher's own zstd decoder on the payload embedded in this
// image: the same library build and the same 128 KiB output window as the
// launcher, without any file writing. Linked by the packer like the floor.
#include "bench/win/elapsed.h"
#include "formats/payload_format.h"
#include "formats/payload_data.h"
#include "launcher/rt/rt.h"
#include <zstd.h>

namespace {

// Microseconds for one decode of the whole frame; 0 when it fails.
unsigned long long decode_once(ZSTD_DCtx* context, void* window) {
  ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
  ZSTD_inBuffer input = {payload_data + payload_format::header_size,
                         static_cast<size_t>(payload_size - payload_format::header_size), 0};
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceCounter(&start);
  for (;;) {
    ZSTD_outBuffer output = {window, payload_format::output_window_size, 0};
    size_t result = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(result)) return 0;
    if (result == 0) break;
    if (input.pos == input.size && output.pos == 0) return 0;
  }
  QueryPerformanceCounter(&end);
  QueryPerformanceFrequency(&frequency);
  return static_cast<unsigned long long>(end.QuadPart - start.QuadPart) * 1000000ull /
         static_cast<unsigned long long>(frequency.QuadPart);
}

}  // namespace

// Decodes the frame as often as the first argument says (default 1) and
// exits with the fastest time in microseconds: the least disturbed by other
// work on the machine. A code below 16 means the frame cannot be decoded.
extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int repeats = rt::argc > 1 ? static_cast<int>(rt::wcstol(rt::argv[1], nullptr, 10)) : 1;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  void* window = rt::malloc(payload_format::output_window_size);
  if (!context || !window) return 3;
  unsigned long long best = ~0ull;
  for (int i = 0; i < (repeats < 1 ? 1 : repeats); ++i) {
    unsigned long long us = decode_once(context, window);
    if (us == 0) return 4;
    if (us < best) best = us;
  }
  return best < 16 ? 16 : static_cast<int>(best);
}
