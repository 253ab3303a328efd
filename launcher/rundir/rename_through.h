// Renaming a file system object through a handle open on it.
#pragma once
#include <windows.h>

// Renames what `handle` (opened with DELETE access) has open to `path`,
// never replacing: through the handle, so what moves is what was opened,
// whatever the name means by then. One thread at a time.
bool rename_through(HANDLE handle, const wchar_t* path);
