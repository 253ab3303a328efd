// The launcher as the packed program's only parent. What the program sees
// is what the stock starter library gave it from a child: its path in the
// run directory as argument 0, the arguments as typed, the standard
// handles, the console and the QORVEL_* variables.
#include "launcher/launch/start_program_directly.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/diag/trace.h"
#include "launcher/entry/program_mode.h"
#include "launcher/entry/run_state.h"
#include "launcher/launch/app_command.h"
#include "launcher/launch/job.h"
#include "launcher/launch/launch.h"
#include "launcher/launch/policy_refusal.h"
#include "launcher/launch/program_events.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/run_dir_hold.h"
#include "launcher/rundir/sweep.h"
#include <windows.h>

namespace {

PathBuffer program_path;
wchar_t program_line[command_line_capacity];

void take_program_path() {
  const size_t length = program_path_length(run_state.main_library_path);
  if (!length || length >= path_capacity) fail_plain(messages::entry_point);
  for (size_t i = 0; i < length; ++i) program_path[i] = run_state.main_library_path[i];
  program_path[length] = 0;
}

void build_program_line() {
  if (!build_command_line_as_typed(program_line, program_path, L"") ||
      !append_stored_arguments(program_line) ||
      !append_as_typed(program_line, rt::command_line_tail(GetCommandLineW())))
    fail(messages::start_program, ERROR_FILENAME_EXCED_RANGE);
}

// A GUI program shows its first window as the launcher was asked to show
// its own.
void prepare_startup(STARTUPINFOW* startup) {
  STARTUPINFOW own = {};
  own.cb = sizeof own;
  GetStartupInfoW(&own);
  startup->cb = sizeof *startup;
  startup->dwFlags = STARTF_USESTDHANDLES | (own.dwFlags & STARTF_USESHOWWINDOW);
  startup->wShowWindow = own.wShowWindow;
  startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

HANDLE exchange(HANDLE volatile* slot, HANDLE value) {
  return static_cast<HANDLE>(InterlockedExchangePointer(const_cast<PVOID*>(slot), value));
}

}  // namespace

uint32_t start_program_directly(bool reused, uint32_t* refused) {
  take_program_path();
  // A reusing start has no run directory to remove: the console's events
  // are the program's.
  if (reused) leave_console_events_to_program();
  publish_directory_and_argv0();
  build_program_line();
  apply_app_environment();
  STARTUPINFOEXW startup = {};
  prepare_startup(&startup.StartupInfo);
  startup.StartupInfo.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // A clean-up that has begun (a console event) lets nothing start.
  if (InterlockedCompareExchange(&run_state.cleanup_started, 0, 0)) for (;;) Sleep(INFINITE);
  // Made inside its job where the system allows it, and suspended until it
  // is tied to the launcher either way, so that it runs nothing that could
  // outlive it.
  ChildJob job;
  if (!create_process_in_job(&job, program_path, program_line,
                             NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                             app_working_dir(program_path), &startup, &info)) {
    const DWORD error = GetLastError();
    if (refused && is_policy_refusal(error)) {
      if (reused) keep_console_events();
      *refused = error;
      return 0;
    }
    fail_creating(messages::start_program, program_path, error);
  }
  // Until it runs, the clean-up ends it as a child created but not let run.
  exchange(&run_state.created_child, info.hProcess);
  tie_child_to_launcher(&job, info.hProcess);
  // The program holds its directory as a child does, also once the
  // launcher is gone (a build that lets it run on): no sweep or tidying
  // takes it for unused. Given while a clean-up that begins meanwhile
  // still ends the program, so a hold it closes at that moment never
  // reaches a program that runs.
  share_run_dir_hold(info.hProcess);
  if (!exchange(&run_state.created_child, nullptr)) for (;;) Sleep(INFINITE);
  if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(info.hProcess, 1);
    fail(messages::start_program, error);
  }
  CloseHandle(info.hThread);
  trace("program_started", "%ls, process %lu", program_path, info.dwProcessId);
  if (reused) {
    wait_on_close_for(info.hProcess);
    WaitForSingleObject(info.hProcess, INFINITE);
  } else {
    // The console handler gets a handle of its own, as for a child
    // (launcher/rundir/cleanup.h): Ctrl+C and Ctrl+Break are the program's,
    // a closed console, logoff and shutdown end it after its grace time.
    HANDLE shared = nullptr;
    HANDLE self = GetCurrentProcess();
    if (DuplicateHandle(self, info.hProcess, self, &shared, 0, FALSE, DUPLICATE_SAME_ACCESS))
      exchange(&run_state.child_process, shared);
    // While the program runs, there is time for earlier runs' leftovers.
    wait_sweeping_beside(info.hProcess, run_state.run_dir, run_state.main_library_path);
  }
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(info.hProcess, &exit_code)) exit_code = 1;
  trace("program_returned", "exit code %lu", exit_code);
  if (HANDLE taken = exchange(&run_state.child_process, nullptr)) CloseHandle(taken);
  // A reused program's handle stays open for a handler that may still wait
  // on it; the process ends right after.
  if (!reused) CloseHandle(info.hProcess);
  return exit_code;
}
