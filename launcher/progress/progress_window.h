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

inline void progress_count_written(DWORD bytes) {
  InterlockedExchangeAdd64(&progress_bytes_written, static_cast<LONG64>(bytes));
}

// Before an unpacking whose clean-up is armed: starts the thread that waits
// out the delay, unless the build never shows the window or the image is a
// console program (whose console belongs to the application).
void progress_watch_begin();

// Once every file is written and closed, before the application starts:
// tells the thread the unpacking is done and, only if the window is shown,
// waits for it to close. A fast start waits for nothing, nor does one that
// ends while the window libraries still load (the window is then never
// shown).
void progress_watch_end();
