// A line for each step of a start and its end, for whoever supports a
// packed application: QORVEL_TRACE=1 writes them to standard error, any
// other value names a file they are appended to. Each line is
//   [<process id> +<milliseconds since the process was created> ms] <step>: <detail>
// so that a parent's and its child's lines, written to one place, can be
// told apart. Unset, every call below is one test of a flag.
#pragma once
#include <stdint.h>

// Reads QORVEL_TRACE, once, at the start of the process. A launcher of the
// GUI subsystem has standard error only where its starter gave it one (a
// redirection, a console it was started from); without one, and with a file
// that cannot be opened, the trace is off and the start goes on.
void trace_begin();

bool trace_is_on();

// One line; `format` (rt::print's conversions) gives the detail, a final
// line feed of it dropped, so that a report's text can be passed as it is.
void trace(const char* step, const char* format, ...);

// "<path>: ok", or the system's error with its text.
void trace_outcome(const char* step, const wchar_t* path, uint32_t error);
