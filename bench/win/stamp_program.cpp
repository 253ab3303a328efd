// The benchmark's packed console program (B5). It returns at once, with the
// microseconds from the driver's start mark to its own entry (elapsed.h).
//
//   PROGRAM.exe                        returns the elapsed time
//   PROGRAM.exe count FILE LAUNCHER    writes "processes=N" to FILE: itself
//                                      and the processes above it that run
//                                      this program or the launcher named
#include "bench/win/elapsed.h"
#include <tlhelp32.h>
#include <stdio.h>
#include <wchar.h>

namespace {

// The parent's id and the image name of process `pid`; false when gone.
bool find_process(DWORD pid, DWORD* parent, wchar_t (&name)[MAX_PATH]) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != pid) continue;
    *parent = entry.th32ParentProcessID;
    wcsncpy(name, entry.szExeFile, MAX_PATH - 1);
    name[MAX_PATH - 1] = 0;
    found = true;
  }
  CloseHandle(snapshot);
  return found;
}

int count_processes(const wchar_t* file, const wchar_t* launcher) {
  DWORD parent = 0;
  wchar_t own[MAX_PATH], name[MAX_PATH];
  if (!find_process(GetCurrentProcessId(), &parent, own)) return 1;
  int count = 1;
  while (parent && find_process(parent, &parent, name) &&
         (_wcsicmp(name, own) == 0 || _wcsicmp(name, launcher) == 0))
    ++count;
  FILE* out = _wfopen(file, L"w");
  if (!out) return 1;
  fprintf(out, "processes=%d\n", count);
  fclose(out);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const DWORD elapsed = microseconds_since_start_mark();
  if (argc == 4 && wcscmp(argv[1], L"count") == 0) return count_processes(argv[2], argv[3]);
  return static_cast<int>(elapsed);
}
