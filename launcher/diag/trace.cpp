// The support trace (trace.h): fixed buffers, one write per line, so that
// lines of the parent, its child and their threads never mix within a line.
#include "launcher/diag/trace.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

constexpr DWORD english_us = 0x0409;
constexpr size_t line_capacity = 16384;  // a path of 4096 units as UTF-8, and room

bool on;
HANDLE sink;
// Microseconds from the process's creation to the moment the performance
// counter read `counter_at_begin`; later lines add the counter's progress,
// so times never go back.
ULONGLONG us_at_begin;
LARGE_INTEGER counter_at_begin;
LARGE_INTEGER counter_frequency;
// Zero-initialised: an unlocked lock. The sweep's thread and the console
// handler's write lines too.
SRWLOCK line_lock;
char line[line_capacity];

ULONGLONG filetime_units(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void note_process_start() {
  FILETIME created, ended, kernel, user, now;
  GetSystemTimeAsFileTime(&now);
  QueryPerformanceCounter(&counter_at_begin);
  QueryPerformanceFrequency(&counter_frequency);
  if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user) &&
      filetime_units(now) > filetime_units(created))
    us_at_begin = (filetime_units(now) - filetime_units(created)) / 10;
}

// Microseconds since the process was created.
ULONGLONG elapsed_us() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  if (counter_frequency.QuadPart <= 0) return us_at_begin;
  const ULONGLONG ticks = static_cast<ULONGLONG>(counter.QuadPart - counter_at_begin.QuadPart);
  const ULONGLONG frequency = static_cast<ULONGLONG>(counter_frequency.QuadPart);
  return us_at_begin + ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

HANDLE open_sink(const wchar_t* value) {
  if (value[0] == L'1' && value[1] == 0) return GetStdHandle(STD_ERROR_HANDLE);
  // Shared, and appended to: a parent and its child write to one file.
  return CreateFileW(value, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void write_line(const char* step, const char* format, va_list args) {
  AcquireSRWLockExclusive(&line_lock);
  const ULONGLONG us = elapsed_us();
  size_t length = rt::snprintf(line, line_capacity, "[%lu +%llu.%03llu ms] %s",
                               GetCurrentProcessId(), us / 1000, us % 1000, step);
  if (format && length + 2 < line_capacity) {
    length += rt::snprintf(line + length, line_capacity - length, ": ");
    length += rt::vsnprintf(line + length, line_capacity - length, format, args);
  }
  if (length > line_capacity - 2) length = line_capacity - 2;
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  line[length++] = '\n';
  DWORD written = 0;
  WriteFile(sink, line, static_cast<DWORD>(length), &written, nullptr);
  ReleaseSRWLockExclusive(&line_lock);
}

}  // namespace

void trace_begin() {
  wchar_t value[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"QORVEL_TRACE", value, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return;
  sink = open_sink(value);
  if (!sink || sink == INVALID_HANDLE_VALUE) return;
  note_process_start();
  on = true;
}

bool trace_is_on() { return on; }

void trace(const char* step, const char* format, ...) {
  if (!on) return;
  va_list args;
  va_start(args, format);
  write_line(step, format, args);
  va_end(args);
}

void trace_outcome(const char* step, const wchar_t* path, uint32_t error) {
  if (!on) return;
  if (!error) {
    trace(step, "%ls: ok", path);
    return;
  }
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, english_us, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  text[length] = 0;
  trace(step, "%ls: [Error %lu] %s", path, static_cast<unsigned long>(error),
        length ? text : "no system message for this code");
}
