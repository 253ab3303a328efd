// printf-style formatting into a sink: a bounded buffer or a buffered
// standard stream. Shared by the runtime's output functions.
#pragma once
#include <stdarg.h>
#include <stddef.h>

namespace rt {

struct FormatSink {
  char* buffer;     // bounded buffer target, or null for a stream
  size_t capacity;  // of buffer
  int stream;       // 0 standard output, 1 standard error (when buffer is null)
  size_t length;    // bytes the whole text needs
};

void sink_put(FormatSink* sink, const char* bytes, size_t count);
void format_into(FormatSink* sink, const char* format, va_list args);

// Appends bytes to a buffered standard stream (0 out, 1 err).
void stream_write(int stream, const char* bytes, size_t count);

}  // namespace rt
