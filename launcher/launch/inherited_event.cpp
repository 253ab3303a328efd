// The value travels in decimal.
#include "launcher/launch/inherited_event.h"
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"

HANDLE offer_inherited_event(const char* variable) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  // Manual reset keeps the event signalled, so a child that starts waiting only after SetEvent
  // still wakes.
  HANDLE event = CreateEventW(&inherited, TRUE, FALSE, nullptr);
  if (!event) return nullptr;
  char narrow[env_name_capacity];
  rt::snprintf(narrow, sizeof narrow, "%llu",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(event)));
  wchar_t text[env_name_capacity];
  widen_env_name(narrow, text);
  env_set(variable, text);
  return event;
}

// Handle values are small: they fit the runtime's "long" conversion.
bool parse_inherited_event(const wchar_t* text, HANDLE* handle) {
  // Rules out null, empty text, a zero handle, and the blanks or sign wcstol would accept. "312"
  // yields handle 312; "312x" passes here but fails at the x below, leaving *handle untouched.
  if (!text || text[0] < L'1' || text[0] > L'9') return false;
  wchar_t* end = nullptr;
  rt::errno_value = 0;
  const long value = rt::wcstol(text, &end, 10);
  if (rt::errno_value == rt::erange || *end) return false;
  *handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return true;
}
