// The handler shared by the launcher that starts a reused program and by
// the stock starter library.
#include "launcher/launch/program_events.h"

namespace {

HANDLE volatile program_process;

BOOL WINAPI leave_events_to_program(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (HANDLE program = program_process) WaitForSingleObject(program, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void leave_console_events_to_program() { SetConsoleCtrlHandler(leave_events_to_program, TRUE); }

void keep_console_events() { SetConsoleCtrlHandler(leave_events_to_program, FALSE); }

void wait_on_close_for(HANDLE program) { program_process = program; }
