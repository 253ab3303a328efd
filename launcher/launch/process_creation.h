// Process creation, asked in a file of its own so that a test launcher can
// link a stand-in (tests/fixtures/apps/elevation_required.cpp) that refuses
// as Windows does when a program's manifest asks for more rights than the
// launcher holds: Wine runs everything elevated and never refuses so.
#pragma once
#include <windows.h>

// What process creation fails with when the program's manifest asks for
// rights the caller lacks; MinGW's headers leave it out.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740
#endif

// CreateProcessW of `exe` with `line`, inheriting handles and the
// environment; FALSE with the system's error.
BOOL create_process(const wchar_t* exe, wchar_t* line, DWORD flags, const wchar_t* working_dir,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* info);
