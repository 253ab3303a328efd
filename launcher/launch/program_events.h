// Console events for a packed program that shares the console: they are
// the program's, and the process that waits for it must outlive it, since
// the program ends with that process (a kill-on-close job).
#pragma once
#include <windows.h>

// Registers a handler that takes Ctrl+C and Ctrl+Break as handled and, on
// close, logoff and shutdown, waits for the program (once given) until the
// system ends this process.
void leave_console_events_to_program();
// Unregisters it again, for a program that was never started.
void keep_console_events();
// The program the handler waits for; the handle must stay open.
void wait_on_close_for(HANDLE program);
