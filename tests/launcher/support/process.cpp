// Process runner for the target tests.
#include "support/process.h"
#include "support/system_facts.h"
#include <windows.h>
#include <map>

namespace {

// Runs a child process to its end and returns its exit code with everything it wrote to two
// temporary files. run_program hands the work to run_once and repeats it a single time if
// wine_failed_to_start_a_process recognises the outcome. Each run builds its own environment block
// and owns its two TempFile objects, whose files are deleted when the run returns, after they have
// been read. The remaining functions locate the test program, quote arguments and convert between
// UTF-16 and UTF-8.
struct TempFile {
  std::wstring path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  TempFile() {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"qpr", 0, name);
    path = name;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  }
  // The child wrote through an inherited handle that shares its file position with ours, so
  // reading has to go back to the start first.
  std::string read_all() {
    std::string data;
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got) data.append(buffer, got);
    return data;
  }
  // The handle is closed before the deletion because the file was opened without delete sharing,
  // and an open handle would make DeleteFileW fail.
  ~TempFile() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    DeleteFileW(path.c_str());
  }
};

// Windows treats variable names without regard to case, so a change to "PATH" must replace an
// existing "Path" and not add a second entry.
struct Caseless {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  }
};

std::wstring environment_block(const EnvChanges& changes) {
  std::map<std::wstring, std::wstring, Caseless> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    // The search starts at 1 because Windows keeps entries such as =C:=C:\dir, whose name begins
    // with an equals sign. That one splits into "=C:" and "C:\dir".
    size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value.empty()) vars.erase(name);
    else vars[name] = value;
  }
  std::wstring result;
  for (const auto& [name, value] : vars) result += name + L"=" + value + L'\0';
  // Each entry already ends in a null; this extra one marks the end of the block.
  result += L'\0';
  return result;
}

ProcessResult run_once(const std::wstring& command_line, const EnvChanges& env,
                       uint32_t timeout_ms, const std::wstring& current_dir,
                       const std::wstring& input) {
  ProcessResult result;
  TempFile out, err;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE null_in = CreateFileW(input.empty() ? L"NUL" : input.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out.handle;
  startup.hStdError = err.handle;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring line = command_line;
  std::wstring block = environment_block(env);
  // Handle inheritance must be on for the three standard handles to reach the child, and the flag
  // tells the system that the block is UTF-16.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, block.data(),
                                current_dir.empty() ? nullptr : current_dir.c_str(), &startup, &info);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!started) {
    // This code and the text below are what wine_failed_to_start_a_process looks for, so they have
    // to change together.
    result.exit_code = 0xFFFFFFFF;
    result.err = "run_program: CreateProcessW failed with " + std::to_string(GetLastError());
    return result;
  }
  CloseHandle(info.hThread);
  if (WaitForSingleObject(info.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateProcess(info.hProcess, 0xDEAD);
    // Termination does not complete at once; the wait gives the process up to 5 seconds to end
    // before its exit code and output are read.
    WaitForSingleObject(info.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  result.exit_code = code;
  result.out = out.read_all();
  result.err = err.read_all();
  return result;
}

}  // namespace

ProcessResult run_program(const std::wstring& command_line, const EnvChanges& env,
                          uint32_t timeout_ms, const std::wstring& current_dir,
                          const std::wstring& input) {
  ProcessResult result = run_once(command_line, env, timeout_ms, current_dir, input);
  // Both streams are searched together, and the first run's result is dropped. The second result
  // stands, whatever it is.
  if (wine_failed_to_start_a_process(result.exit_code, result.out + result.err))
    result = run_once(command_line, env, timeout_ms, current_dir, input);
  return result;
}

// NOTE: now and then Wine fails to bring up a new process at all and
// CreateProcessW reports ERROR_INTERNAL_ERROR (1359), for a test's start of
// a program and for a launcher's start of its child alike, at random across
// the suite (seen about once in a few full runs, always a single start).
bool wine_failed_to_start_a_process(uint32_t exit_code, const std::string& said) {
  if (!running_under_wine()) return false;
  // Exit code 0xFFFFFFFF alone proves nothing, as a program can return -1, so the runner's own
  // message must be there too. The last case is the launcher's report about its child, which comes
  // with exit code 2.
  if (exit_code == 0xFFFFFFFF)
    return said.find("CreateProcessW failed with 1359") != std::string::npos;
  return exit_code == 2 && said.find("couldn't launch child ([Error 1359]") != std::string::npos;
}

std::wstring program_dir() {
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring quote_argument(const std::wstring& argument) {
  // Backslashes alone need no quoting, since they are literal unless a quote follows. An empty
  // argument does need it, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  size_t slashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character is known. Before a quote they are doubled
    // and one more escapes the quote, so a\"b turns into "a\\\"b"; before anything else they stay
    // as they are.
    quoted.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(slashes * 2, L'\\');
  return quoted + L"\"";
}

std::string narrow(const std::wstring& text) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  // Otherwise the first call measures and the second fills; with an explicit length no terminator
  // is counted.
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
