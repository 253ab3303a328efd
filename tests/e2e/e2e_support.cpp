// Helpers for the end-to-end tests.
#include "e2e_support.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <algorithm>
#include <cstdlib>
#include "launcher/rundir/remove_tree.h"

std::wstring beside(const std::wstring& file) { return program_dir() + L"\\" + file; }

// Each argument is quoted separately, so one with spaces or quotes arrives as a single argument.
// The run is given a limit of 120000 ms.
ProcessResult run_packed(const std::wstring& exe, const std::vector<std::wstring>& args,
                         const EnvChanges& env, const std::wstring& current_dir) {
  std::wstring line = quote_argument(exe);
  for (const std::wstring& arg : args) line += L" " + quote_argument(arg);
  // Launchers run in a scratch directory of their own, so that a fault in a
  // deletion can never reach the build tree.
  return run_program(line, env, 120000, current_dir.empty() ? scratch_dir() : current_dir);
}

std::wstring scratch_dir() {
  std::wstring dir = temp_dir() + L"\\qorvel_e2e_cwd";
  // Fails harmlessly when the directory is already there, which is the usual case after the first
  // call.
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

std::string read_text_file(const std::wstring& path) {
  // Sharing write access lets this open succeed while a launcher or probe still has the file open
  // for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

void* open_process_named_in(const std::wstring& file, unsigned long access) {
  // 3000 tries with 10 ms between them make the 30 s. The file is read afresh each time, since it
  // may not exist yet or may still hold an older pid.
  for (int i = 0; i < 3000; ++i) {
    auto seen = key_values(read_text_file(file));
    if (seen.count("pid")) {
      DWORD pid = strtoul(seen["pid"].c_str(), nullptr, 10);
      HANDLE process = OpenProcess(SYNCHRONIZE | access, FALSE, pid);
      // A process handle is signalled once the process has ended, so a timeout on a zero wait
      // means it is alive. SYNCHRONIZE is needed for this wait. The caller owns the returned
      // handle and closes it.
      if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return process;
      if (process) CloseHandle(process);
    }
    Sleep(10);
  }
  return nullptr;
}

void write_text_file(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::wstring temp_dir() {
  wchar_t path[MAX_PATH + 1];
  // The returned length excludes the terminating null, and the path ends in a backslash, which is
  // stripped so that callers can append their own.
  DWORD n = GetTempPathW(MAX_PATH + 1, path);
  std::wstring dir(path, n);
  while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  return dir;
}

std::set<std::wstring> run_dirs() {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((temp_dir() + L"\\onefile_*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already delivered the first entry, so it is stored before the next one is
  // asked for.
  do names.insert(entry.cFileName);
  while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

std::set<std::wstring> entries(const std::wstring& dir) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

Background start_in_background(const std::wstring& exe, const std::vector<std::wstring>& args,
                               const std::wstring& current_dir, bool suspended) {
  Background started;
  // Launchers started together must not share an output file.
  static LONG started_count;
  // The tick count keeps names from different test programs apart, the counter those of starts
  // within the same tick: background_5000_1.txt, then background_5000_2.txt.
  started.output = current_dir + L"\\background_" + std::to_wstring(GetTickCount64()) + L"_" +
                   std::to_wstring(InterlockedIncrement(&started_count)) + L".txt";
  // The handle must be inheritable, and CreateProcessW must be told to inherit, for the child to
  // write to this file.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(started.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  // Output and error share one handle and so one file position: neither overwrites the other.
  startup.hStdError = out;
  PROCESS_INFORMATION info = {};
  std::wstring line = quote_argument(exe);
  for (const std::wstring& arg : args) line += L" " + quote_argument(arg);
  // Wine on a busy machine now and then cannot bring up a process at all
  // (error 1359); a few tries get one.
  bool created = false;
  for (int attempt = 0; attempt < 3 && !created; ++attempt) {
    created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                             suspended ? CREATE_SUSPENDED : 0, nullptr, current_dir.c_str(),
                             &startup, &info);
    // Only ERROR_INTERNAL_ERROR (1359) is worth another try; any other error would just repeat,
    // and it is kept for the failure text.
    if (!created && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (created) {
    // The thread handle goes to the caller, who needs it to resume the process; otherwise nobody
    // does, and it is closed at once.
    if (suspended) started.suspended_thread = info.hThread;
    else CloseHandle(info.hThread);
    started.process = info.hProcess;
  } else {
    started.failure = "CreateProcessW failed with error " + std::to_string(GetLastError()) +
                      "; output file " + (out == INVALID_HANDLE_VALUE ? "not opened" : "open") +
                      "; current directory " +
                      (GetFileAttributesW(current_dir.c_str()) == INVALID_FILE_ATTRIBUTES
                           ? "missing"
                           : "present");
  }
  // The child has its own inherited copy, so closing this one does not cut off its output.
  CloseHandle(out);
  return started;
}

std::string value_in_file(const std::wstring& file, const std::string& key) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  char buffer[4096];
  DWORD got = 0;
  // One read is made, so a key is found only within the first 4096 bytes of the file.
  ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(handle);
  std::string text(buffer, got);
  // Only a line that is complete counts: the writer may be half-way.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    // The "=" is part of the comparison, so key "pid" does not match "pidx=1". For "pid=42\n" the
    // line feed is at 6, the value starts at 4 and its length is 6 - 0 - 3 - 1 = 2.
    if (text.compare(start, key.size() + 1, key + "=") == 0)
      return text.substr(start + key.size() + 1, end - start - key.size() - 1);
    start = end + 1;
  }
  return "";
}

DWORD wait_for_number(const std::wstring& file, const std::string& key) {
  for (int i = 0; i < 3000; ++i) {
    std::string value = value_in_file(file, key);
    // An empty value counts as not yet there and is waited past. A written "0" returns 0 at once,
    // which the caller cannot tell from a timeout.
    if (!value.empty()) return std::strtoul(value.c_str(), nullptr, 10);
    Sleep(10);
  }
  return 0;
}

bool is_running(DWORD process_id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (!process) return false;
  // An ended process can still be opened while someone holds a handle to it, so opening it proves
  // nothing; the zero wait decides.
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed still counts. "a\n\nb" gives "a", "" and "b", while "a\n"
    // gives just "a", with no empty line after it.
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::map<std::string, std::string> key_values(const std::string& text) {
  std::map<std::string, std::string> result;
  for (const std::string& line : lines(text)) {
    size_t eq = line.find('=');
    // Splits at the first "=", so later ones stay in the value: "a=b=c" gives "b=c". Lines without
    // one are skipped, and a repeated name keeps its last value.
    if (eq != std::string::npos) result[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return result;
}

std::wstring local_app_data() {
  // Starts out empty, so a failed lookup that leaves it untouched yields an empty path.
  wchar_t folder[MAX_PATH + 1] = L"";
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  std::wstring dir = folder;
  while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  return dir;
}

DWORD ended_process_id() {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::wstring line = quote_argument(beside(L"holder.exe"));
  // Wine on a busy machine now and then cannot bring up a process at all
  // (error 1359); a few tries get one.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt)
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info);
  if (!started) return 0;
  // Without this wait the id could still belong to a running process, the opposite of what callers
  // ask for.
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

// The launcher's own long-path walk: the shell's delete must never see a run
// directory's long paths (Wine's then empties the current directory).
void remove_tree(const std::wstring& dir) { ::remove_tree(dir.c_str()); }

namespace {
// Returning TRUE marks the event as handled, which keeps the default handler from ending the test
// program.
BOOL WINAPI ignore_event(DWORD) { return TRUE; }
}  // namespace

// Taken by value because CreateProcessW may write to the command line buffer it is given. The
// caller closes the returned process handle.
HANDLE start_in_new_console(std::wstring line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      scratch_dir().c_str(), &startup, &started)) {
    ADD_FAILURE() << "cannot start " << std::string(line.begin(), line.end()) << ", error "
                  << GetLastError();
    return nullptr;
  }
  CloseHandle(started.hThread);
  return started.hProcess;
}

void press_ctrl_c_in_console_of(DWORD pid, std::vector<DWORD>* sharing) {
  // A process can be attached to one console at most, so AttachConsole would fail if the test
  // program kept its own.
  FreeConsole();
  if (!AttachConsole(pid)) {
    ADD_FAILURE() << "cannot attach to the console of " << pid << ", error " << GetLastError();
    return;
  }
  DWORD attached[16];
  const DWORD count = GetConsoleProcessList(attached, 16);
  // GetConsoleProcessList may report more processes than the array holds, so the copy is capped at
  // its 16 elements. The list includes the test program itself, attached by now.
  if (sharing) sharing->assign(attached, attached + std::min<DWORD>(count, 16));
  // NOTE: Wine may deliver the event to this program well after the call,
  // even once it has left the console; without a handler it would end
  // there, silently and with exit code 0. So the handler stays for the
  // rest of the test program's life.
  static bool ignoring = false;
  // Must come before the event is raised, as this program is attached too. The static flag keeps
  // repeated calls from stacking further copies of the handler.
  if (!ignoring) ignoring = SetConsoleCtrlHandler(ignore_event, TRUE);
  // Group 0 addresses every process sharing the console, which is why the test program had to join
  // it first.
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  // Gives the event time to be delivered before this program leaves the console. It does not go
  // back to its earlier console afterwards.
  Sleep(500);
  FreeConsole();
}
