// Helpers for running packed executables and looking at what they leave in
// the temporary-files folder.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>
#include <windows.h>
#include "support/process.h"

// Full path of an executable beside the test program.
std::wstring beside(const std::wstring& file);
// Runs a packed executable with the given arguments (quoted for the C
// runtime), optional environment changes and working directory (by default
// a scratch directory in the temporary-files folder).
ProcessResult run_packed(const std::wstring& exe, const std::vector<std::wstring>& args,
                         const EnvChanges& env = {}, const std::wstring& current_dir = L"");
// The temporary-files folder without trailing backslash.
std::wstring temp_dir();
// The scratch directory that launchers run in (made when missing).
std::wstring scratch_dir();
// A file's whole text, read while others may still write it ("" when it
// cannot be opened), and writing a small one.
std::string read_text_file(const std::wstring& path);
void write_text_file(const std::wstring& path, const std::string& text);
// Waits up to 30 s for `file` to name a live process in a "pid=<id>" line
// and opens it with `access` (SYNCHRONIZE added); null when none appears. A
// stale file naming a process that has ended is waited past.
void* open_process_named_in(const std::wstring& file, unsigned long access);
// Names of the run directories ("onefile_*") in the temporary-files folder.
std::set<std::wstring> run_dirs();
// Every name in a folder but "." and "..", those starting with a dot
// (staging and moved-aside directories) included; none when it cannot be
// listed.
std::set<std::wstring> entries(const std::wstring& dir);
// Lines of text split at line feeds.
std::vector<std::string> lines(const std::string& text);
// "NAME=value" lines as a map.
std::map<std::string, std::string> key_values(const std::string& text);
// A launcher started without waiting for it; its standard output and error
// go to `output`, a file in its current directory.
struct Background {
  HANDLE process = nullptr;  // null when it could not be started
  std::wstring output;
  std::string failure;  // why it could not be started
  HANDLE suspended_thread = nullptr;  // to resume, when started suspended
};
Background start_in_background(const std::wstring& exe, const std::vector<std::wstring>& args,
                               const std::wstring& current_dir, bool suspended = false);
// The number after "key=" on a complete line of the file, waiting up to 30 s
// for it; 0 when it never comes.
DWORD wait_for_number(const std::wstring& file, const std::string& key);
// The text after "key=" on a complete line of the file, without waiting.
std::string value_in_file(const std::wstring& file, const std::string& key);
// True while the process of that id runs; a missing process is not running.
bool is_running(DWORD process_id);

// The user's local application data folder, without trailing backslash.
std::wstring local_app_data();
// The id of a process that has ended (holder.exe, started and waited for);
// 0 when it could not be started.
DWORD ended_process_id();

// Starts a command line in a console of its own, in the scratch directory,
// inheriting no handle; the process's handle, null (with the error) when it
// could not be started.
HANDLE start_in_new_console(std::wstring line);

// Sends Ctrl+C to every process attached to the console of `pid`, which
// this test program attaches to meanwhile (taking the event as handled);
// `sharing`, when given, gets the ids of those processes.
void press_ctrl_c_in_console_of(DWORD pid, std::vector<DWORD>* sharing = nullptr);

// Removes a directory tree (for what a test deliberately leaves behind).
void remove_tree(const std::wstring& dir);
