// Failure reports and the ways a run ends on failure.
#pragma once
#include <stdint.h>

// The exit code of a start cancelled by closing its progress window
// (launcher/progress/progress_window.h): ERROR_CANCELLED. Nothing is
// reported, nothing ran and what was unpacked is removed.
constexpr int exit_code_cancelled = 1223;

// One line on standard error: "<message> ([Error <code>] <system text>)".
void report_error(const char* message, uint32_t code);
// Each failure below writes its report, removes the run directory when the
// clean-up is armed (cleanup_failed_run) and ends with exit code 2.

// report_error, then exit code 2.
[[noreturn]] void fail(const char* message, uint32_t code);
// The message and a line feed on standard output, then exit code 2.
[[noreturn]] void fail_plain(const char* message);
// The open-for-writing message with the path, exit code 2.
[[noreturn]] void fail_open_for_writing(const wchar_t* path);
// A process `exe` that could not be created: the message that names the
// fix, --uac-level, when Windows asks for rights the launcher does not hold
// (ERROR_ELEVATION_REQUIRED), else `message` with the system's error; exit
// code 2.
[[noreturn]] void fail_creating(const char* message, const wchar_t* exe, uint32_t error);
// The expansion report naming the run directory's template, the clean-up
// (nothing before the run directory exists), then an immediate end (status
// 0xC0000409).
[[noreturn]] void fail_expand_spec(const wchar_t* spec);
// The same message with a stored text (--arg, --env) as written, then exit
// code 2.
[[noreturn]] void fail_expand_text(const wchar_t* text);
