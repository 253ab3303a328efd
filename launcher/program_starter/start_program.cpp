// The stock main library for packing an existing program: starts the
// program beside it in the run directory with the command line as the user
// typed it, and returns the program's exit code. Like the launcher it
// carries no C runtime and imports only KERNEL32.dll.
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/launch/kill_on_close_job.h"
#include "launcher/launch/launch.h"
#include "launcher/launch/program_events.h"
#include "launcher/entry/program_mode.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

PathBuffer program_path;
wchar_t program_command_line[command_line_capacity];

}  // namespace

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t* library_path) {
  const size_t length = program_path_length(library_path);
  if (!length || length >= path_capacity) fail_plain(messages::entry_point);
  for (size_t i = 0; i < length; ++i) program_path[i] = library_path[i];
  program_path[length] = 0;
  // The program's path may be longer than the launcher's, which the child's
  // line was made to fit.
  if (!build_command_line_as_typed(program_command_line, program_path,
                                   rt::command_line_tail(GetCommandLineW())))
    fail(messages::start_program, ERROR_FILENAME_EXCED_RANGE);

  STARTUPINFOW own = {};
  own.cb = sizeof own;
  GetStartupInfoW(&own);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | (own.dwFlags & STARTF_USESHOWWINDOW);
  startup.wShowWindow = own.wShowWindow;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

  leave_console_events_to_program();
  // The program ends with this process, also when the launcher gives up
  // waiting and terminates it: nothing keeps running from a removed run
  // directory. The job handle is not inheritable, so the program cannot
  // hold its own job open.
  HANDLE job = make_kill_on_close_job();
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(program_path, program_command_line, nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &info))
    fail_creating(messages::start_program, program_path, GetLastError());
  // Where the system refuses the job (an older Windows inside a job that
  // forbids nesting), the program still runs, only without that guarantee.
  if (job) AssignProcessToJobObject(job, info.hProcess);
  wait_on_close_for(info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);

  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(info.hProcess, &exit_code)) exit_code = 1;
  return static_cast<int>(exit_code);
}
