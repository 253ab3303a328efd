// The time mark shared by the benchmark driver and the programs it starts:
// the driver puts its QueryPerformanceCounter value, taken just before it
// creates the process, in BENCH_QPC_START; the program reports how long
// after that mark something happened. The counter is system-wide, so the
// values of different processes compare.
#pragma once
#include <windows.h>

constexpr wchar_t start_mark_variable[] = L"BENCH_QPC_START";

// Microseconds since the driver's mark, at least 16 so that it never looks
// like a failure code; 0 when there is no mark.
inline DWORD microseconds_since_start_mark() {
  wchar_t text[32];
  DWORD length = GetEnvironmentVariableW(start_mark_variable, text, 32);
  if (length == 0 || length >= 32) return 0;
  unsigned long long start = 0;
  for (DWORD i = 0; i < length; ++i) start = start * 10 + static_cast<unsigned>(text[i] - L'0');
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  unsigned long long ticks = static_cast<unsigned long long>(now.QuadPart) - start;
  unsigned long long us = ticks * 1000000ull / static_cast<unsigned long long>(frequency.QuadPart);
  return us < 16 ? 16 : static_cast<DWORD>(us);
}
