// The launcher's own executable path in its two forms, and the path
// normalisations behind them: final path through a handle, short directory
// part, absolute run directory.
#pragma once
#include <stddef.h>

// The cached form from the run state, filled by the first call: resolved
// (final path, directory part short, file name long) or as the system
// reports the module path. A filled form is returned without any query.
const wchar_t* get_own_exe_path(bool resolved);

// GetFinalPathNameByHandleW's answer for an open handle, with the
// extended-length prefix: the length written, or what it needs when that is
// capacity or more; 0 on a failure or where the system has no such call.
unsigned long final_path_of_handle(void* handle, wchar_t* path, size_t capacity);

// The file's final path through an open handle, without the extended-length
// prefix; src itself when it cannot be opened or gives no final path. dst may
// be src. A final path that does not fit capacity ends the process.
void resolve_final_path(wchar_t* dst, const wchar_t* src, size_t capacity, bool resolve);

// The prefix rules for a final path: "\\?\" goes when the rest is source or
// a drive-letter path; "\\?\UNC\server\..." becomes "\\server\...".
void strip_final_path_prefix(wchar_t* path, const wchar_t* source);

// Replaces the part before the last backslash (or, without one, the whole
// path) by its short form where the system has one; otherwise leaves it.
void shorten_dir_part(wchar_t* path, size_t capacity);

// Makes run_state.run_dir absolute; a failure or a full path over 4095 units
// ends the process.
void make_run_dir_absolute();
// The same for a path buffer of path_capacity units.
void make_absolute(wchar_t* path);
