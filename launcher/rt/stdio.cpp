// Buffered standard output and standard error over the process's standard
// handles. A missing or failing handle is ignored: output is best effort and
// never changes how a run ends.
#include "launcher/rt/format.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace rt {

namespace {

constexpr size_t buffer_size = 4096;

struct OutputStream {
  DWORD std_id;
  size_t used;
  char data[buffer_size];
};

// Indexed by the stream number that FormatSink and stream_write use: 0 output, 1 error.
OutputStream streams[2] = {{STD_OUTPUT_HANDLE, 0, {}}, {STD_ERROR_HANDLE, 0, {}}};

void write_handle(DWORD std_id, const char* bytes, size_t count) {
  HANDLE handle = GetStdHandle(std_id);
  if (!handle || handle == INVALID_HANDLE_VALUE) return;
  while (count) {
    // WriteFile takes a 32-bit count, so larger texts go out in pieces of at most 256 MiB.
    DWORD chunk = count > 0x10000000 ? 0x10000000 : static_cast<DWORD>(count);
    DWORD written = 0;
    // A write that succeeds with 0 bytes ends the loop too, which would otherwise never finish.
    if (!WriteFile(handle, bytes, chunk, &written, nullptr) || !written) return;
    bytes += written;
    count -= written;
  }
}

void flush_stream(OutputStream* stream) {
  if (stream->used) write_handle(stream->std_id, stream->data, stream->used);
  // Emptied even when the write failed: the bytes are dropped, so the buffer has room again.
  stream->used = 0;
}

}  // namespace

void stream_write(int index, const char* bytes, size_t count) {
  OutputStream* stream = &streams[index];
  // With 4000 bytes held, 200 more would make 4200, past 4096: the 4000 are flushed and the 200
  // start the buffer anew. A text larger than the buffer goes straight to the handle, after the
  // flush so that the order holds.
  if (stream->used + count > buffer_size) {
    flush_stream(stream);
    if (count > buffer_size) {
      write_handle(stream->std_id, bytes, count);
      return;
    }
  }
  for (size_t i = 0; i < count; ++i) stream->data[stream->used + i] = bytes[i];
  stream->used += count;
}

void vprint(Stream stream, const char* format, va_list args) {
  FormatSink sink = {nullptr, 0, stream == Stream::out ? 0 : 1, 0};
  format_into(&sink, format, args);
}

void print(Stream stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(stream, format, args);
  va_end(args);
}

int puts(const char* text) {
  stream_write(0, text, strlen(text));
  stream_write(0, "\n", 1);
  return 0;
}

void flush(Stream stream) { flush_stream(&streams[stream == Stream::out ? 0 : 1]); }

void flush_all() {
  flush_stream(&streams[0]);
  flush_stream(&streams[1]);
}

}  // namespace rt
