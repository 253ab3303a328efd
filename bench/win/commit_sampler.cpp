// commit_sampler PROGRAM [ARGUMENTS]: runs the rest of its own command line and, until it ends, samples
// the private memory that it and every process it starts have committed,
// from a walk of each address space (VirtualQueryEx): what Windows charges a
// process for. Under Wine the process counters follow the kernel's resident
// anonymous memory instead, which also holds Wine's own bookkeeping of every
// mapped page. Prints one line per process, in the order they were found:
// "<pid>\t<parent pid>\t<peak committed private bytes>", then the command's
// exit code on a line of its own.
#include <windows.h>
#include <tlhelp32.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Watched {
  DWORD id;
  DWORD parent;
  HANDLE process;
  unsigned long long peak;
};

// Zero once the process has ended: a walk then finds nothing.
unsigned long long committed_private(HANDLE process) {
  unsigned long long total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr;
       VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

bool watching(const std::vector<Watched>& watched, DWORD id) {
  for (const Watched& w : watched) {
    if (w.id == id) return true;
  }
  return false;
}

// Adds every process whose parent is watched (children of children too).
void find_children(std::vector<Watched>& watched) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (!watching(watched, entry.th32ParentProcessID) || watching(watched, entry.th32ProcessID))
      continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE,
                                 FALSE, entry.th32ProcessID);
    if (process)
      watched.push_back({entry.th32ProcessID, entry.th32ParentProcessID, process, 0});
  }
  CloseHandle(snapshot);
}

// The own command line after the program's name, as it was quoted.
std::wstring rest_of_command_line() {
  const wchar_t* at = GetCommandLineW();
  if (*at == L'"') {
    for (++at; *at && *at != L'"'; ++at) {
    }
    if (*at) ++at;
  } else {
    while (*at && *at != L' ' && *at != L'\t') ++at;
  }
  while (*at == L' ' || *at == L'\t') ++at;
  return at;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: commit_sampler PROGRAM [ARGUMENTS]\n");
    return 2;
  }
  std::wstring command_line = rest_of_command_line();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    fwprintf(stderr, L"commit_sampler: cannot start %ls (error %lu)\n", argv[1], GetLastError());
    return 2;
  }
  std::vector<Watched> watched = {{info.dwProcessId, GetCurrentProcessId(), info.hProcess, 0}};
  while (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
    find_children(watched);
    for (Watched& w : watched) {
      const unsigned long long now = committed_private(w.process);
      if (now > w.peak) w.peak = now;
    }
    Sleep(2);
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  for (const Watched& w : watched) {
    printf("%lu\t%lu\t%llu\n", w.id, w.parent, w.peak);
    CloseHandle(w.process);
  }
  printf("%lu\n", code);
  CloseHandle(info.hThread);
  return 0;
}
