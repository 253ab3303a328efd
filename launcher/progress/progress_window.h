// The progress window of a slow unpacking: a GUI launcher whose unpacking is
// not done after qorvel_app_progress_after_ms opens it on a thread of its
// own. The unpacking never waits for it; a fast start loads nothing.
// Closing the window cancels the start: exit_code_cancelled
// (launcher/diag/report.h).
#pragma once
#include <windows.h>

// qorvel_app_progress_after_ms of a build that never shows the window.
constexpr unsigned progress_never = 0xFFFFFFFFu;

// File bytes written so far by this unpacking; the window reads it.
extern volatile LONG64 progress_bytes_written;

// Set by progress_watch_begin while the window may still be due: the
// unpacking's threads ask progress_watch_poll as they go, and the first to
// find the delay passed starts the window's thread. A start that ends
// within the delay creates no thread at all.
extern volatile LONG progress_watch_armed;

void progress_watch_start_if_due();

inline void progress_watch_poll() {
  if (progress_watch_armed) progress_watch_start_if_due();
}

inline void progress_count_written(DWORD bytes) {
  InterlockedExchangeAdd64(&progress_bytes_written, static_cast<LONG64>(bytes));
  progress_watch_poll();
}

// How long a thread of the unpacking may wait for anything before it asks
// progress_watch_poll again: INFINITE when no window is due.
DWORD progress_watch_wait_ms();

// Before an unpacking whose clean-up is armed: notes when the window is
// due, unless the build never shows the window or the image is a console
// program (whose console belongs to the application). Creates nothing.
void progress_watch_begin();

// Once every file is written and closed, before the application starts, and
// after every thread that polls has ended: tells the window's thread, if
// one was started, that the unpacking is done and, only if the window is
// shown, waits for it to close. A fast start waits for nothing, nor does
// one that ends while the window libraries still load (the window is then
// never shown).
void progress_watch_end();
