// Environment variables named by 8-bit constants, with UTF-16 values.
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include <windows.h>

// Names are widened byte by byte into a fixed stack buffer, and the system's wide calls then read,
// set or remove the variable under that form.
void widen_env_name(const char* name, wchar_t (&wide)[env_name_capacity]) {
  int length = 0;
  wide[0] = 0;
  for (const char* p = name; *p; ++p) {
    char single[2] = {*p, 0};
    wchar_t unit[2];
    if (rt::mbstowcs(unit, single, 2) != 1) rt::abort();
    // Keeps room for the terminator: the 39th character passes with 38 + 1 < 40, the 40th does
    // not.
    if (length + 1 >= env_name_capacity) rt::abort();
    wide[length++] = unit[0];
    wide[length] = 0;
  }
}

wchar_t* env_get_wide(const wchar_t* name) {
  wchar_t value[env_value_capacity];
  DWORD length = GetEnvironmentVariableW(name, value, env_value_capacity);
  // For a buffer too small the system returns the size needed, so an overlong value gives null,
  // never a cut one.
  if (length == 0 || length > static_cast<DWORD>(env_value_capacity)) return nullptr;
  return rt::wcsdup(value);
}

wchar_t* env_get(const char* name) {
  wchar_t wide[env_name_capacity];
  widen_env_name(name, wide);
  return env_get_wide(wide);
}

void env_set(const char* name, const wchar_t* value) {
  wchar_t wide[env_name_capacity];
  widen_env_name(name, wide);
  SetEnvironmentVariableW(wide, value);
}

void env_unset(const char* name) {
  wchar_t wide[env_name_capacity];
  widen_env_name(name, wide);
  // A null value deletes the variable.
  SetEnvironmentVariableW(wide, nullptr);
}
