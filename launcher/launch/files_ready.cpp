// The event travels as a decimal handle value; an inherited handle has the
// same value in the child.
#include "launcher/launch/files_ready.h"
#include "launcher/entry/run_state.h"
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

constexpr char variable[] = "QORVEL_ONEFILE_FILES_READY";

// The parent's event, made by offer_files_ready_event.
HANDLE files_ready;

// Handle values are small: they fit the runtime's "long" conversion.
bool parse_handle(const wchar_t* text, HANDLE* handle) {
  if (!text || text[0] < L'1' || text[0] > L'9') return false;
  wchar_t* end = nullptr;
  rt::errno_value = 0;
  const long value = rt::wcstol(text, &end, 10);
  if (rt::errno_value == rt::erange || *end) return false;
  *handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return true;
}

}  // namespace

bool offer_files_ready_event() {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE event = CreateEventW(&inherited, TRUE, FALSE, nullptr);
  if (!event) return false;
  files_ready = event;
  char narrow[env_name_capacity];
  rt::snprintf(narrow, sizeof narrow, "%llu",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(event)));
  wchar_t text[env_name_capacity];
  widen_env_name(narrow, text);
  env_set(variable, text);
  return true;
}

void withdraw_files_ready_variable() { env_unset(variable); }

void signal_files_ready() {
  if (files_ready) SetEvent(files_ready);
}

bool handed_files_ready_event() {
  HANDLE event = nullptr;
  return parse_handle(env_get(variable), &event);
}

void wait_for_files_ready() {
  HANDLE event = nullptr;
  const bool given = parse_handle(env_get(variable), &event);
  // Neither the application nor anything it starts sees the variable.
  env_unset(variable);
  if (!given) return;
  // A parent that cannot be opened has already ended.
  HANDLE waits[2] = {event, OpenProcess(SYNCHRONIZE, FALSE, run_state.parent_process_id)};
  if (!waits[1]) rt::exit(1);
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  // Anything but the event: the parent is gone, or the value was no event
  // of ours. Either way the files cannot be trusted to be complete.
  if (woken != WAIT_OBJECT_0) rt::exit(1);
  CloseHandle(waits[0]);
  CloseHandle(waits[1]);
}
