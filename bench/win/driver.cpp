// Benchmark driver: starts each command line given to it once, in the order
// given, and prints for each its wall time from the Windows side and its
// exit code. Timing from inside Wine leaves out the Linux-side start of
// Wine itself, which is no part of what a Windows user waits for.
//
//   driver.exe NAME "COMMAND LINE" [NAME "COMMAND LINE"]...
// prints per run: NAME <tab> microseconds <tab> exit code
#include "bench/win/elapsed.h"
#include <stdio.h>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc % 2 == 0) {
    fwprintf(stderr, L"usage: driver NAME COMMAND_LINE [NAME COMMAND_LINE]...\n");
    return 2;
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (int i = 1; i + 1 < argc; i += 2) {
    std::wstring command_line = argv[i + 1];
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    LARGE_INTEGER start, end;
    // Wine now and then fails to bring up a new process at all (error 1359,
    // ERROR_INTERNAL_ERROR); such a start is made once more, timed afresh.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      QueryPerformanceCounter(&start);
      SetEnvironmentVariableW(
          start_mark_variable,
          std::to_wstring(static_cast<unsigned long long>(start.QuadPart)).c_str());
      started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info);
      if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
      fwprintf(stderr, L"driver: cannot start %ls (error %lu)\n", argv[i + 1], GetLastError());
      return 1;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    unsigned long long us = static_cast<unsigned long long>(end.QuadPart - start.QuadPart) *
                            1000000ull / static_cast<unsigned long long>(frequency.QuadPart);
    wprintf(L"%ls\t%llu\t%lu\n", argv[i], us, code);
    fflush(stdout);
  }
  return 0;
}
