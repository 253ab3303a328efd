// The event is handed over as launcher/launch/inherited_event.h says.
#include "launcher/launch/files_ready.h"
#include "launcher/entry/run_state.h"
#include "launcher/launch/inherited_event.h"
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

constexpr char variable[] = "QORVEL_ONEFILE_FILES_READY";

// The parent's event, made by offer_files_ready_event.
HANDLE files_ready;

}  // namespace

bool offer_files_ready_event() {
  files_ready = offer_inherited_event(variable);
  return files_ready != nullptr;
}

void withdraw_files_ready_variable() { env_unset(variable); }

void signal_files_ready() {
  if (files_ready) SetEvent(files_ready);
}

bool handed_files_ready_event() {
  HANDLE event = nullptr;
  return parse_inherited_event(env_get(variable), &event);
}

void wait_for_files_ready() {
  HANDLE event = nullptr;
  const bool given = parse_inherited_event(env_get(variable), &event);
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
