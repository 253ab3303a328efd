// Shared pieces of the path tests.
#include "paths_test_support.h"
#include <shlobj.h>
#include "launcher/paths/expand.h"
#include "launcher/rt/rt.h"

// Gives path tests plain string access to system folders, variables and the expansion under test,
// and changes process-wide state only for an object's lifetime. The constructors of RunIdVariables
// and ScopedArgv0 save what they replace and the destructors put it back, so overlapping objects
// of one type must end in reverse order. LongNamedDir deletes the files it was told about, then
// its directory.
Expansion expand(const std::wstring& spec, size_t capacity) {
  // The fill is nonzero, so a terminator in the result was written by the call.
  std::vector<wchar_t> buffer(capacity + 1, L'#');
  bool ok = expand_path_spec(buffer.data(), spec.c_str(), capacity);
  return {ok, buffer.data()};
}

std::wstring raw_temp_dir() {
  wchar_t path[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, path);
  return std::wstring(path, n);
}

std::wstring without_trailing_backslashes(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring shell_folder(int folder_id) {
  wchar_t path[MAX_PATH + 1];
  if (SHGetFolderPathW(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return L"";
  return path;
}

std::wstring own_process_id() { return std::to_wstring(GetCurrentProcessId()); }

std::wstring get_variable(const wchar_t* name) {
  std::vector<wchar_t> value(32768);
  DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  return std::wstring(value.data(), n);
}

bool variable_is_set(const wchar_t* name) {
  wchar_t value[1];
  // An empty value also returns 0, so the error code decides; clearing it first keeps an earlier
  // failure from counting. A value "ab" returns 3, the size needed.
  SetLastError(0);
  return GetEnvironmentVariableW(name, value, 1) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

void set_variable(const wchar_t* name, const std::wstring& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

RunIdVariables::RunIdVariables() {
  for (const wchar_t* name : {L"QORVEL_ONEFILE_PARENT", L"QORVEL_ONEFILE_START",
                              L"QORVEL_ONEFILE_TIME_US", L"QORVEL_ONEFILE_RANDOM"}) {
    saved_.emplace_back(name, get_variable(name));
    set_variable(name, L"");
  }
}

RunIdVariables::~RunIdVariables() {
  for (const auto& [name, value] : saved_) set_variable(name, value);
}

// vector_ points into argv0_, which is declared first and so is built first.
ScopedArgv0::ScopedArgv0(const wchar_t* argv0)
    : argv0_(argv0), vector_{argv0_.data(), nullptr}, saved_argc_(rt::argc), saved_argv_(rt::argv) {
  rt::argc = 1;
  rt::argv = vector_;
}

ScopedArgv0::~ScopedArgv0() {
  rt::argc = saved_argc_;
  rt::argv = saved_argv_;
}

LongNamedDir::LongNamedDir(const std::wstring& name)
    : path_(without_trailing_backslashes(raw_temp_dir()) + L"\\" + name) {
  CreateDirectoryW(path_.c_str(), nullptr);
}

LongNamedDir::~LongNamedDir() {
  // RemoveDirectoryW takes only an empty directory, so the files go first.
  for (const std::wstring& file : files_) DeleteFileW(file.c_str());
  RemoveDirectoryW(path_.c_str());
}

std::wstring LongNamedDir::track(const std::wstring& name) const {
  files_.push_back(path_ + L"\\" + name);
  return files_.back();
}

std::wstring LongNamedDir::add_file(const std::wstring& name, const std::wstring& source) const {
  std::wstring file = track(name);
  if (!source.empty()) {
    CopyFileW(source.c_str(), file.c_str(), FALSE);
    return file;
  }
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // Opened without sharing, the file could not be opened again until this handle closes.
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return file;
}
