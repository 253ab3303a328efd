// The sweep's runner: one process tree per case inside a job object, so a
// hang ends with everything it started, and a before/after snapshot of the
// sandbox.
#include "sweep_run.h"
#include <windows.h>
#include <tlhelp32.h>
#include <algorithm>
#include <map>
#include <vector>
#include "payload_test_support.h"
#include "support/process.h"

namespace {

std::wstring extended(const std::wstring& path) { return L"\\\\?\\" + path; }

void make_dir(const std::wstring& path) { CreateDirectoryW(extended(path).c_str(), nullptr); }

// Entry -> size, write time and attributes: below the sandbox by relative
// path, at the top of a drive by full path.
using Snapshot = std::map<std::wstring, std::string>;

// A directory's write time follows its entries, which are looked at one by
// one; only a file's own state counts.
std::string entry_state(const WIN32_FIND_DATAW& entry, bool is_dir) {
  if (is_dir) return "directory";
  char state[96];
  snprintf(state, sizeof state, "%lu:%lu:%lu:%lx", entry.nFileSizeLow,
           entry.ftLastWriteTime.dwLowDateTime, entry.ftLastWriteTime.dwHighDateTime,
           entry.dwFileAttributes);
  return state;
}

void snapshot_into(const std::wstring& dir, const std::wstring& prefix, Snapshot* out,
                   bool deep = true) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(extended(dir + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    bool is_link = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    bool is_dir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link;
    (*out)[prefix + name] = entry_state(entry, is_dir);
    if (is_dir && deep) snapshot_into(dir + L"\\" + name, prefix + name + L"\\", out);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

// Keys of entries outside the sandbox are their full paths ("C:\\name").
bool is_full_path(const std::wstring& key) { return key.size() > 2 && key[1] == L':'; }

Snapshot snapshot(const Sandbox& sandbox) {
  Snapshot result;
  snapshot_into(sandbox.root, L"", &result);
  result.erase(L"bin\\launcher.exe");
  // The top level of the sandbox's drive (also the current directory's) and
  // of the system drive: where a name taken as an absolute path ("\\x",
  // "C:\\x", "\\\\?\\C:\\x") would put its file.
  wchar_t system[MAX_PATH] = L"C";
  GetSystemDirectoryW(system, MAX_PATH);
  for (wchar_t drive : {sandbox.root[0], system[0]}) {
    std::wstring root = std::wstring(1, towupper(drive)) + L":";
    snapshot_into(root, root + L"\\", &result, false);
  }
  return result;
}

// Removes a tree without following links, through extended-length paths, so
// whatever odd names a case left can go.
void remove_all(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(extended(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(extended(path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") remove_all(path + L"\\" + name);
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
  }
  SetFileAttributesW(extended(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(extended(path).c_str());
  else DeleteFileW(extended(path).c_str());
}

const wchar_t* const canaries[] = {L"canary.txt", L"t\\canary.txt", L"t\\u\\canary.txt",
                                   L"t\\u\\temp\\canary.txt", L"cwd\\canary.txt"};

struct Output {
  HANDLE handle;
  explicit Output(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                         nullptr);
  }
  ~Output() { CloseHandle(handle); }
  std::string read() {
    std::string data;
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got) data.append(buffer, got);
    return data;
  }
};

// The environment of this process without the launcher's protocol
// variables, with TMP and TEMP pointing into the sandbox.
std::wstring case_environment(const Sandbox& sandbox) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (wchar_t* p = strings; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    std::wstring upper = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : upper) c = towupper(c);
    if (upper == L"TMP" || upper == L"TEMP" || upper.rfind(L"QORVEL_", 0) == 0) continue;
    block += entry + L'\0';
  }
  FreeEnvironmentStringsW(strings);
  block += L"TMP=" + sandbox.temp + L'\0' + L"TEMP=" + sandbox.temp + L'\0' + L'\0';
  return block;
}

std::vector<PROCESSENTRY32W> processes() {
  std::vector<PROCESSENTRY32W> all;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return all;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    all.push_back(entry);
  CloseHandle(snapshot);
  return all;
}

bool among(const std::vector<PROCESSENTRY32W>& list, DWORD id) {
  for (const PROCESSENTRY32W& e : list) {
    if (e.th32ProcessID == id) return true;
  }
  return false;
}

// Processes descended from `root` that still run: name and id of each.
// Those that ran before it are not its own, whatever parent id they give:
// ids come back into use.
std::string descendants_running(DWORD root, const std::vector<PROCESSENTRY32W>& before) {
  std::string found;
  const std::vector<PROCESSENTRY32W> all = processes();
  std::vector<DWORD> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const PROCESSENTRY32W& e : all) {
      if (e.th32ParentProcessID != tree[i] || e.th32ProcessID == root ||
          among(before, e.th32ProcessID))
        continue;
      tree.push_back(e.th32ProcessID);
      found += (found.empty() ? "" : ", ") + narrow(e.szExeFile) + " (" +
               std::to_string(e.th32ProcessID) + ")";
    }
  }
  return found;
}

// What the job's end has not ended within a few seconds.
std::string left_running(DWORD launcher, const std::vector<PROCESSENTRY32W>& before) {
  std::string running;
  for (int i = 0; i < 500; ++i) {
    running = descendants_running(launcher, before);
    if (running.empty()) break;
    Sleep(10);
  }
  return running;
}

struct Finished {
  uint32_t exit_code = 0;
  bool timed_out = false;
  // Processes that the case started and that outlived it.
  std::string left_running;
  // The job saw a second process: the child, or (Wine starts one for a
  // crash, whatever the error mode) the debugger.
  bool child_started = false;
  std::string out, err;
};

Finished run_launcher(const Sandbox& sandbox, uint32_t timeout_ms) {
  Finished result;
  // A name of its own for every run: a process of an earlier case that still
  // holds its output must not take this case's away.
  static int runs = 0;
  const std::wstring name = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++runs);
  Output out(sandbox.root + L"\\..\\" + L"sweep_out_" + name);
  Output err(sandbox.root + L"\\..\\" + L"sweep_err_" + name);
  if (out.handle == INVALID_HANDLE_VALUE || err.handle == INVALID_HANDLE_VALUE) {
    result.exit_code = 0xFFFFFFFF;
    result.err = "the sweep could not make a file for the launcher's output: error " +
                 std::to_string(GetLastError());
    return result;
  }
  if (out.handle == INVALID_HANDLE_VALUE || err.handle == INVALID_HANDLE_VALUE) {
    result.exit_code = 0xFFFFFFFF;
    result.err = "the sweep could not open a file for the launcher's output: error " +
                 std::to_string(GetLastError());
    return result;
  }
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out.handle;
  startup.hStdError = err.handle;
  PROCESS_INFORMATION info = {};
  std::wstring line = quote_argument(sandbox.exe);
  std::wstring environment = case_environment(sandbox);
  const std::vector<PROCESSENTRY32W> before = processes();
  if (!CreateProcessW(sandbox.exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(),
                      sandbox.cwd.c_str(), &startup, &info)) {
    result.exit_code = 0xFFFFFFFF;
    result.err = "the sweep could not start the launcher: CreateProcessW failed with " +
                 std::to_string(GetLastError());
    CloseHandle(job);
    return result;
  }
  AssignProcessToJobObject(job, info.hProcess);
  ResumeThread(info.hThread);
  if (WaitForSingleObject(info.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateJobObject(job, 1);
    WaitForSingleObject(info.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  result.exit_code = code;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                sizeof accounting, nullptr))
    result.child_started = accounting.TotalProcesses >= 2;
  // Whatever the launcher left running (a child of a parent that died) ends
  // here, before the sandbox is looked at.
  TerminateJobObject(job, 1);
  result.left_running = left_running(info.dwProcessId, before);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(job);
  result.out = out.read();
  result.err = err.read();
  return result;
}

bool one_line_starting(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> result;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(result.begin(), result.end());
  return result;
}

Outcome classify(const Sandbox& sandbox, const Finished& run, const Prediction& prediction,
                 bool run_dir_removed, std::string* note) {
  const std::string& out = run.out;
  const std::string& err = run.err;
  if (run.timed_out) return Outcome::hang;
  if (!run.left_running.empty()) {
    *note = "still running after the case: " + run.left_running;
    return Outcome::crash;
  }
  if (run.exit_code == 0) {
    if (!err.empty()) {
      *note = "exit 0 with output on standard error";
      return Outcome::crash;
    }
    std::vector<std::string> listed = sorted_lines(out);
    bool differs = prediction.listing_complete
                       ? listed != prediction.listing
                       : !std::includes(listed.begin(), listed.end(), prediction.listing.begin(),
                                        prediction.listing.end());
    if (differs) {
      *note = "the files on disk differ from the payload's";
      return Outcome::wrong_listing;
    }
    return Outcome::normal;
  }
  if (run.exit_code == 2) {
    if (err.empty()) {
      if (out == "Error, couldn't find attached data header.\n") return Outcome::header;
      if (out == "Error, couldn't decode attached data.\n") return Outcome::decode;
      if (out == "Error, DLL entry point not found.\n") return Outcome::entry_point;
    } else if (out.empty() || !prediction.listing_complete) {
      std::string run_dir_start = "Error, failed to open '" + narrow(sandbox.temp) + "\\onefile_";
      if (one_line_starting(err, run_dir_start) && err.ends_with("' for writing.\n"))
        return Outcome::open;
      if (one_line_starting(err, "Error, couldn't unpack file to target path. ([Error "))
        return Outcome::unpack;
      if (one_line_starting(err, "Error, load DLL. ([Error ")) return Outcome::load_dll;
    }
    *note = "exit code 2 without a message that belongs to it";
    return Outcome::crash;
  }
  if (run.exit_code == 0xC0000409 && out.empty() && err.empty()) return Outcome::overflow;
  // A damaged main library that loaded may end its process any way it
  // likes. That is its own failure only where a second process ran and the
  // parent lived on to remove the run directory it had made; a parent that
  // crashed before its child, or made no run directory, did not.
  if ((prediction.allowed & bit(Outcome::app_failure)) && run.child_started && run_dir_removed)
    return Outcome::app_failure;
  char code[32];
  snprintf(code, sizeof code, "exit status 0x%08X", run.exit_code);
  *note = code;
  return Outcome::crash;
}

FILETIME write_time(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExW(extended(path).c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

bool in_run_dir(const Sandbox& sandbox, const std::wstring& relative) {
  std::wstring temp = sandbox.temp.substr(sandbox.root.size() + 1) + L"\\onefile_";
  return relative.rfind(temp, 0) == 0;
}

}  // namespace

Sandbox make_sandbox(const std::wstring& tag) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  Sandbox sandbox;
  sandbox.root = std::wstring(temp) + tag + L"_" + std::to_wstring(GetCurrentProcessId());
  sandbox.temp = sandbox.root + L"\\t\\u\\temp";
  sandbox.cwd = sandbox.root + L"\\cwd";
  sandbox.exe = sandbox.root + L"\\bin\\launcher.exe";
  remove_all(sandbox.root);
  for (const wchar_t* dir : {L"", L"\\t", L"\\t\\u", L"\\t\\u\\temp", L"\\cwd", L"\\bin"})
    make_dir(sandbox.root + dir);
  for (const wchar_t* canary : canaries) write_file(sandbox.root + L"\\" + canary, "canary");
  return sandbox;
}

void remove_sandbox(const Sandbox& sandbox) { remove_all(sandbox.root); }

RunReport run_in_sandbox(const Sandbox& sandbox, const std::string& image,
                         const Prediction& prediction, uint32_t timeout_ms) {
  write_file(sandbox.exe, image);
  Snapshot before = snapshot(sandbox);
  FILETIME temp_before = write_time(sandbox.temp);
  Finished run = run_launcher(sandbox, timeout_ms);
  if (wine_failed_to_start_a_process(run.exit_code, run.out + run.err)) {
    temp_before = write_time(sandbox.temp);
    run = run_launcher(sandbox, timeout_ms);
  }
  FILETIME temp_after = write_time(sandbox.temp);
  Snapshot after = snapshot(sandbox);
  bool run_dir_left = false;
  std::wstring outside;
  for (const auto& [path, state] : after) {
    auto old = before.find(path);
    if (old != before.end() && old->second == state) continue;
    if (in_run_dir(sandbox, path)) run_dir_left = true;
    else if (outside.empty() || path.size() < outside.size()) outside = path;
  }
  for (const auto& [path, state] : before) {
    if (!after.count(path) && outside.empty()) outside = path + L" (removed)";
  }

  RunReport report;
  report.exit_code = run.exit_code;
  report.out = run.out;
  report.err = run.err;
  // The temporary folder's write time moves when an entry appears in it or
  // goes: with nothing left there, a run directory was made and removed.
  bool temp_touched = CompareFileTime(&temp_before, &temp_after) != 0;
  report.outcome =
      classify(sandbox, run, prediction, temp_touched && !run_dir_left, &report.note);
  if (!outside.empty()) {
    report.outcome = Outcome::outside_write;
    report.note = "changed outside the run directory: " + narrow(outside);
  } else if (run_dir_left && report.outcome != Outcome::overflow &&
             report.outcome != Outcome::hang && report.outcome != Outcome::crash) {
    // Only a fail-fast end leaves its run directory: every end of the
    // launcher's own, a failure with its report included, removes it first.
    report.outcome = Outcome::left_behind;
    report.note = "a run that did not end by fail-fast left its run directory";
  }
  // Back to the state of make_sandbox for the next case.
  for (const auto& [path, state] : after) {
    if (!before.count(path)) remove_all(is_full_path(path) ? path : sandbox.root + L"\\" + path);
  }
  for (const wchar_t* canary : canaries) write_file(sandbox.root + L"\\" + canary, "canary");
  return report;
}
