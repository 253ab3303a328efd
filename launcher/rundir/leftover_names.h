// The shape of a run directory's name, read from the run directory's
// template: how the sweep tells a leftover from a look-alike.
#pragma once
#include <windows.h>

// The template's last component, when it alone holds the parts that change
// from run to run and holds one that makes each run's name its own ({PID},
// {RANDOM} or {TIME}); null otherwise: no name can then be told apart.
const wchar_t* leftover_name_shape(const wchar_t* run_dir_template);

// The length of the shape's text before its first placeholder.
size_t literal_prefix_length(const wchar_t* shape);

// Whether `name` is exactly what `shape` expands to in some run: its text
// as it stands, {PID} a process id as the launcher writes it, {TIME_US} six
// digits, {TIME} digits, {RANDOM} 11 characters of the token alphabet, any
// other placeholder its value for this launcher. *pid gets the {PID}, 0
// when the shape has none.
bool matches_name_shape(const wchar_t* name, const wchar_t* shape, DWORD* pid);
