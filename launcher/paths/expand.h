// Path templates: UTF-16 text in which names in braces, such as {TEMP} or
// {PID}, stand for values of the machine, the user or the run.
#pragma once
#include <stddef.h>

constexpr int placeholder_name_capacity = 1024;  // units, terminator included

// Expands spec into output (emptied first; capacity counts units with the
// terminator and is at least 1). False when the expansion is given up: a
// literal unit that does not fit, a name outside the placeholder table, a
// temporary-files folder that cannot be read or does not fit, a failed HOME
// or CACHE_DIR query. The output then holds what was expanded so
// far. A value that does not fit, a missing argument 0 and malformed run
// identifiers end the process instead. {TEMP} and {CACHE_DIR} are the
// administrator's folder when this start chose one (launcher/paths/run_base.h).
bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

// The same for a text the application is started with (a stored argument,
// a variable's value): the names above and {RUN_DIR} (run_state.run_dir),
// {LAUNCHER} (the executable's path as the system reports it) and
// {LAUNCHER_DIR} (its folder, without a final backslash).
bool expand_app_text(wchar_t* output, const wchar_t* text, size_t capacity);

// The same expansion with HOME and CACHE_DIR read from the variables
// USERPROFILE and LOCALAPPDATA instead of the shell: a guess at the result,
// for work that can start while the shell loads and counts only if the real
// expansion agrees. guessed_folder tells whether either was used. False also
// for a missing, empty or oversized variable.
bool expand_path_guess(wchar_t* output, const wchar_t* spec, size_t capacity,
                       bool* guessed_folder);

// Appends the current path of a shell folder (a CSIDL value). Any result but
// S_OK, the report of a missing folder included, gives false and leaves the
// output untouched.
bool append_shell_folder(wchar_t* output, int folder_id, size_t capacity);
