// The two calls at which the system decides whether an image of the
// application may run: the main library's load and a process's creation.
// They stand apart so that a test build can link a stand-in that refuses
// them as application control would (tests/fixtures/apps/refusing_policy.cpp).
#pragma once
#include <windows.h>

// What process creation fails with when the program's manifest asks for
// rights the caller lacks; MinGW's headers leave it out.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740
#endif

// LoadLibraryExW(path, nullptr, flags).
HMODULE load_library_image(const wchar_t* path, DWORD flags);

// CreateProcessW of `exe` with `line`, inheriting handles, without a
// security descriptor of its own, in the inherited environment.
BOOL create_process_image(const wchar_t* exe, wchar_t* line, DWORD flags,
                          const wchar_t* working_dir, STARTUPINFOW* startup,
                          PROCESS_INFORMATION* info);
