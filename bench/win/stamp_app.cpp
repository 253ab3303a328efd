// The benchmark's main library. It returns at once, with the microseconds
// from the driver's start mark to its own entry (see elapsed.h), so one run
// gives both the time to the application and the launcher's whole run.
//
//   APP.exe                      returns the elapsed time
//   APP.exe memory FILE MS       writes this process's own memory figures to
//                                FILE, then waits MS milliseconds
#include "bench/win/elapsed.h"
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

// Wine serves Linux files through drive Z:, so the process can read the
// kernel's account of itself: VmHWM (peak resident), RssAnon and RssFile.
DWORD read_linux_status(char* text, DWORD capacity) {
  HANDLE file = CreateFileW(L"Z:\\proc\\self\\status", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD length = 0, got = 0;
  while (length < capacity &&
         ReadFile(file, text + length, capacity - length, &got, nullptr) && got)
    length += got;
  CloseHandle(file);
  return length;
}

// Private memory committed, from a walk of the address space: what Windows
// charges the process for. Under Wine neither the counters nor the kernel's
// VmData show a commit, while the walk does.
unsigned long long committed_private() {
  unsigned long long total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

void report_memory(const wchar_t* path) {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(),
                          reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  static char text[16384];
  int length = snprintf(text, sizeof text,
           "PeakWorkingSetSize:\t%llu\nPrivateUsage:\t%llu\nPeakPagefileUsage:\t%llu\n"
           "CommittedPrivate:\t%llu\n",
           static_cast<unsigned long long>(counters.PeakWorkingSetSize),
           static_cast<unsigned long long>(counters.PrivateUsage),
           static_cast<unsigned long long>(counters.PeakPagefileUsage), committed_private());
  if (length < 0) return;
  length += read_linux_status(text + length, sizeof text - length);
  HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(out);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t*) {
  if (argc > 3 && wcscmp(argv[1], L"memory") == 0) {
    report_memory(argv[2]);
    Sleep(static_cast<DWORD>(_wtoi(argv[3])));
    return 0;
  }
  return static_cast<int>(microseconds_since_start_mark());
}
