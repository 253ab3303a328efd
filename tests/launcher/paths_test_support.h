// Shared pieces of the path tests: expansion into a std::wstring, the
// system's folders as the expansion should show them, and fixtures that put
// the run-identifier variables and argument 0 back as they were.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct Expansion {
  bool ok;
  std::wstring output;
};
Expansion expand(const std::wstring& spec, size_t capacity = 4096);

// GetTempPathW as the system gives it, trailing backslash included.
std::wstring raw_temp_dir();
// A path with its trailing backslashes removed.
std::wstring without_trailing_backslashes(std::wstring path);
std::wstring shell_folder(int folder_id);
std::wstring own_process_id();

// A variable of this process, or "" when absent; whether it is set at all
// (an empty value is set).
std::wstring get_variable(const wchar_t* name);
bool variable_is_set(const wchar_t* name);
void set_variable(const wchar_t* name, const std::wstring& value);  // "" removes

// Clears the four run-identifier variables for a test and restores them after.
class RunIdVariables {
 public:
  RunIdVariables();
  ~RunIdVariables();

 private:
  std::vector<std::pair<const wchar_t*, std::wstring>> saved_;
};

// Replaces the runtime's argument vector for a test.
class ScopedArgv0 {
 public:
  explicit ScopedArgv0(const wchar_t* argv0);
  ~ScopedArgv0();

 private:
  std::wstring argv0_;
  wchar_t* vector_[2];
  int saved_argc_;
  wchar_t** saved_argv_;
};

// A directory with a long name (spaces, more than eight characters) under the
// temporary folder, removed with its files at the end.
class LongNamedDir {
 public:
  explicit LongNamedDir(const std::wstring& name);
  ~LongNamedDir();
  const std::wstring& path() const { return path_; }
  // An empty file, or a copy of source.
  std::wstring add_file(const std::wstring& name, const std::wstring& source = L"") const;
  // A file made some other way, to be removed with the directory.
  std::wstring track(const std::wstring& name) const;

 private:
  std::wstring path_;
  mutable std::vector<std::wstring> files_;
};
