// Telling a plain directory from a link or junction that leads elsewhere.
#pragma once
#include <windows.h>

// True when `dir`, a handle opened on `path` with FILE_FLAG_OPEN_REPARSE_POINT,
// is a directory and neither the handle nor the path shows a reparse point.
bool is_plain_directory(HANDLE dir, const wchar_t* path);

// The same for a path alone: it is opened for its attributes only, which
// takes no part in any sharing check.
bool is_plain_directory_at(const wchar_t* path);
