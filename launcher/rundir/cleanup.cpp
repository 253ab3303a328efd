// Clean-up of the run directory. Nothing here reports anything: a directory
// that cannot be removed simply stays.
#include "launcher/rundir/cleanup.h"
#include "launcher/diag/trace.h"
#include "launcher/entry/run_state.h"
#include "launcher/payload/overlapped_extract.h"
#include "launcher/rundir/remove_tree.h"
#include "launcher/rundir/run_dir_hold.h"
#include <windows.h>

namespace {

constexpr DWORD child_grace_ms = 5000;
constexpr int delete_retries = 20;
constexpr DWORD retry_pause_ms = 100;

volatile LONG interrupts_to_program;

// A child that was created but never let go on to the application has
// nothing to finish.
void end_created_child() {
  HANDLE creator = run_state.child_creator;
  if (creator) WaitForSingleObject(creator, INFINITE);
  HANDLE process = static_cast<HANDLE>(
      InterlockedExchangePointer(const_cast<PVOID*>(&run_state.created_child), nullptr));
  if (!process) return;
  TerminateProcess(process, 0);
  CloseHandle(process);
}

void stop_child() {
  HANDLE process = static_cast<HANDLE>(
      InterlockedExchangePointer(const_cast<PVOID*>(&run_state.child_process), nullptr));
  if (!process) return;
  if (WaitForSingleObject(process, child_grace_ms) != WAIT_OBJECT_0) TerminateProcess(process, 0);
  CloseHandle(process);
}

bool run_dir_exists() {
  DWORD attributes = GetFileAttributesW(run_state.run_dir);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One delete attempt. Only the handle-based walk is used: the shell's delete
// resolves every path anew and would follow a directory that was swapped
// for a link after it was checked.
void delete_run_dir() { remove_tree(run_state.run_dir, true); }

}  // namespace

void cleanup_run() {
  InterlockedExchange(&run_state.cleanup_started, 1);
  end_created_child();
  stop_child();
  if (!run_state.cleanup_armed) return;
  // No worker may create a file once the removal has begun.
  stop_extract_workers();
  release_run_dir();
  remove_run_dir_retrying();
  if (trace_is_on())
    trace("run_dir_removed", "%ls: %s", run_state.run_dir,
          run_dir_exists() ? "still there, left for a later start's sweep" : "gone");
}

void remove_run_dir_retrying() {
  delete_run_dir();
  for (int attempt = 0; attempt < delete_retries; ++attempt) {
    if (!run_dir_exists()) return;
    Sleep(retry_pause_ms);
    delete_run_dir();
  }
}

void remove_run_dir_and_disarm() {
  release_run_dir();
  remove_run_dir_retrying();
  InterlockedExchange(&run_state.cleanup_armed, 0);
}

void cleanup_failed_run() {
  HANDLE file = run_state.open_file;
  run_state.open_file = nullptr;
  if (file) CloseHandle(file);
  cleanup_run();
}

void leave_interrupts_to_program() { InterlockedExchange(&interrupts_to_program, 1); }

BOOL WINAPI console_ctrl_handler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The running program may go on after them, as an interactive one
      // cancels a line of input: this process takes them as handled and
      // keeps waiting for it, and its own end ends the run as usual.
      if (interrupts_to_program && run_state.child_process) return TRUE;
      cleanup_run();
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      cleanup_run();
      break;
    default:
      break;
  }
  return FALSE;
}
