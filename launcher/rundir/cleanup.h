// Removing the run directory after the child, and on console events.
#pragma once
#include <windows.h>

// Waits up to 5 s for a running child (then terminates it), and once the
// clean-up is armed removes the run directory, retrying while it exists.
// Safe on the main thread and the console handler's thread at once.
void cleanup_run();

// Removes run_state.run_dir, retrying while it exists, as cleanup_run does
// once armed; the caller has released its hold.
void remove_run_dir_retrying();

// For a start that goes on in another directory once nothing runs from
// this one: releases the hold, removes the run directory as cleanup_run
// does, and only then disarms the clean-up, so that a console event
// meanwhile still removes it.
void remove_run_dir_and_disarm();

// The clean-up of a run that failed: closes the file being written, if any,
// then cleanup_run. Does nothing before the clean-up is armed.
void cleanup_failed_run();

// Registered in parent mode; runs cleanup_run for Ctrl+C, Ctrl+Break, close,
// logoff and shutdown and passes the event on, except as below.
BOOL WINAPI console_ctrl_handler(DWORD event);

// For a packed program (--exe): once it runs, Ctrl+C and Ctrl+Break are
// left to it, and the handler takes them as handled so that this process
// waits for the program's own end; before that, and for close, logoff and
// shutdown, the handler acts as for every run.
void leave_interrupts_to_program();
