// Access to process environment variables named by 8-bit constants.
#pragma once

constexpr int env_name_capacity = 40;      // units, terminator included
constexpr int env_value_capacity = 32768;  // units, terminator included

// Widens an 8-bit name; a name over 39 characters, or a byte that does not
// become exactly one unit, ends the process at once.
void widen_env_name(const char* name, wchar_t (&wide)[env_name_capacity]);
// A fresh heap copy of the value, or null for an absent or empty variable.
wchar_t* env_get(const char* name);
wchar_t* env_get_wide(const wchar_t* name);
// Failures pass silently.
void env_set(const char* name, const wchar_t* value);
void env_unset(const char* name);
