// The event travels as a decimal handle value; an inherited handle has the
// same value in the child.
#include "launch/files_ready.h"
#include "launcher/run_state.h"
#include "paths/env.h"
#include "rt/rt.h"
#include <windows.h>

namespace {

constexpr char variable[] = "QORVEL_ONEFILE_FILES_READY";

void put_decimal(wchar_t* text, unsigned long long value) {
  wchar_t digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = 0;
}

bool parse_decimal(const wchar_t* text, unsigned long long* value) {
  if (!text || !*text) return false;
  unsigned long long result = 0;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p < L'0' || *p > L'9' || result > (~0ull - 9) / 10) return false;
    result = result * 10 + static_cast<unsigned>(*p - L'0');
  }
  *value = result;
  return true;
}

DWORD parent_process_id() {
  unsigned long long id = 0;
  return parse_decimal(env_get("QORVEL_ONEFILE_PARENT"), &id) ? static_cast<DWORD>(id) : 0;
}

}  // namespace

bool offer_files_ready_event() {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE event = CreateEventW(&inherited, TRUE, FALSE, nullptr);
  if (!event) return false;
  run_state.files_ready = event;
  wchar_t text[24];
  put_decimal(text, reinterpret_cast<unsigned long long>(event));
  env_set(variable, text);
  return true;
}

void withdraw_files_ready_variable() { env_unset(variable); }

void signal_files_ready() {
  if (run_state.files_ready) SetEvent(run_state.files_ready);
}

void wait_for_files_ready() {
  unsigned long long value = 0;
  const bool given = parse_decimal(env_get(variable), &value);
  // Neither the application nor anything it starts sees the variable.
  env_unset(variable);
  if (!given) return;
  // A parent that cannot be opened has already ended.
  HANDLE waits[2] = {reinterpret_cast<HANDLE>(value),
                     OpenProcess(SYNCHRONIZE, FALSE, parent_process_id())};
  if (!waits[1]) rt::exit(1);
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  // Anything but the event: the parent is gone, or the value was no event
  // of ours. Either way the files cannot be trusted to be complete.
  if (woken != WAIT_OBJECT_0) rt::exit(1);
  CloseHandle(waits[0]);
  CloseHandle(waits[1]);
}
