// Starting the child: the same executable, the same arguments, the inherited
// environment that now carries every protocol variable.
#include "launcher/launch/launch.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/diag/trace.h"
#include "launcher/launch/app_command.h"
#include "launcher/launch/files_ready.h"
#include "launcher/launch/job.h"
#include "launcher/launch/policy_refusal.h"
#include "launcher/entry/run_state.h"
#include "formats/app_settings.h"
#include "launcher/paths/env.h"
#include "launcher/paths/exe_path.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/sweep.h"
#include <windows.h>

namespace {

// The executable's folder, published as QORVEL_ONEFILE_DIRECTORY.
wchar_t own_exe_dir[own_path_capacity];
// The created child's first thread, for the resume, and whether the child
// already runs up to its wait for the files-ready event.
HANDLE created_child_thread;
bool child_runs_ahead;

}  // namespace

void publish_directory_and_argv0() {
  rt::copy_bounded(own_exe_dir, get_own_exe_path(false), own_path_capacity);
  wchar_t* last_backslash = nullptr;
  for (wchar_t* p = own_exe_dir; *p; ++p) {
    if (*p == L'\\') last_backslash = p;
  }
  if (last_backslash) *last_backslash = 0;
  env_set("QORVEL_ONEFILE_DIRECTORY", own_exe_dir);
  env_set("QORVEL_ORIGINAL_ARGV0", rt::argv[0]);
}

namespace {

// The console handler gets a handle of its own to the child, so that each
// thread closes only the handle it owns and neither can close one the other
// is still waiting on.
void share_with_console_handler(HANDLE process) {
  HANDLE shared = nullptr;
  HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, process, self, &shared, 0, FALSE, DUPLICATE_SAME_ACCESS)) return;
  InterlockedExchangePointer(const_cast<PVOID*>(&run_state.child_process), shared);
}

void take_back_from_console_handler() {
  HANDLE shared = static_cast<HANDLE>(
      InterlockedExchangePointer(const_cast<PVOID*>(&run_state.child_process), nullptr));
  if (shared) CloseHandle(shared);
}

}  // namespace

uint32_t build_child_command(bool arguments_as_typed) {
  publish_directory_and_argv0();

  if (!run_state.child_exe_path[0] &&
      GetModuleFileNameW(nullptr, run_state.child_exe_path, path_capacity) == 0)
    rt::abort();

  bool fits;
  if (arguments_as_typed) {
    fits = build_command_line_as_typed(run_state.child_command_line, run_state.child_exe_path,
                                       L"") &&
           append_stored_arguments(run_state.child_command_line) &&
           append_as_typed(run_state.child_command_line, rt::command_line_tail(GetCommandLineW()));
  } else {
    int argc = 0;
    wchar_t** argv = rt::split_like_shell(GetCommandLineW(), run_state.child_exe_path, &argc);
    // Only a system out of memory gives no vector; the child cannot be
    // started then, and that is how the run ends.
    if (!argv) return GetLastError();

    run_state.child_command_line[0] = 0;
    argv[0] = run_state.child_exe_path;
    fits = build_child_command_line(1, argv) && append_stored_arguments(run_state.child_command_line);
    for (int i = 1; fits && i < argc; ++i) fits = append_argument(run_state.child_command_line, argv[i]);
  }
  // Reachable with a user's line near the limit once argument 0 has become
  // the longer module path; the system would refuse it the same way.
  return fits ? 0 : ERROR_FILENAME_EXCED_RANGE;
}

void prepare_child_command(bool arguments_as_typed) {
  if (uint32_t error = build_child_command(arguments_as_typed)) fail(messages::launch_child, error);
}

uint32_t create_waiting_child(bool arguments_as_typed) {
  if (uint32_t error = build_child_command(arguments_as_typed)) return error;
  return create_built_child();
}

uint32_t create_built_child() {
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  const bool offered = offer_files_ready_event();
  offer_refusal_channel();
  // A child given the event runs at once: it waits for the files and for
  // its parent before it touches the application, and ends when the parent
  // ends first, so no end of the launcher can leave it waiting for ever.
  // Only a child without the event waits suspended for its first resume.
  const DWORD flags = NORMAL_PRIORITY_CLASS | (offered ? 0 : CREATE_SUSPENDED);
  ChildJob job;
  const BOOL created = create_process_in_job(&job, run_state.child_exe_path,
                                             run_state.child_command_line, flags, nullptr,
                                             &startup, &info);
  const DWORD creation_error = created ? 0 : GetLastError();
  if (offered) withdraw_files_ready_variable();
  withdraw_refusal_channel_variable();
  if (!created) return creation_error;
  tie_child_to_launcher(&job, info.hProcess);
  child_runs_ahead = offered;
  created_child_thread = info.hThread;
  InterlockedExchangePointer(const_cast<PVOID*>(&run_state.created_child), info.hProcess);
  return 0;
}

uint32_t run_created_child(uint32_t creation_error) {
  if (creation_error)
    fail_creating(messages::launch_child, run_state.child_exe_path, creation_error);
  HANDLE process = static_cast<HANDLE>(
      InterlockedExchangePointer(const_cast<PVOID*>(&run_state.created_child), nullptr));
  // Taken by the console handler, which has ended it: the process is ending.
  if (!process) for (;;) Sleep(INFINITE);
  if (child_runs_ahead) {
    signal_files_ready();
  } else if (ResumeThread(created_child_thread) == static_cast<DWORD>(-1)) {
    DWORD error = GetLastError();
    TerminateProcess(process, 1);
    fail(messages::launch_child, error);
  }
  CloseHandle(created_child_thread);
  if (trace_is_on())
    trace("child_started", "%ls, process %lu", run_state.child_exe_path, GetProcessId(process));
  share_with_console_handler(process);
  // Earlier runs' leftovers go while the application runs; neither its
  // start nor its end waits for them.
  wait_sweeping_beside(process, run_state.run_dir, run_state.main_library_path);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process, &exit_code)) exit_code = 1;
  trace("child_returned", "exit code %lu", exit_code);
  take_back_from_console_handler();
  CloseHandle(process);
  return exit_code;
}

uint32_t launch_child(bool arguments_as_typed) {
  return run_created_child(create_waiting_child(arguments_as_typed));
}
