// The event is handed over as launcher/launch/inherited_event.h says.
#include "launcher/launch/policy_refusal.h"
#include "launcher/launch/inherited_event.h"
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

constexpr char variable[] = "QORVEL_ONEFILE_POLICY_REFUSED";

// The parent's event for the child last created, or the child's.
HANDLE refused_event;

}  // namespace

bool is_policy_refusal(uint32_t code) {
  switch (code) {
    case 1260:        // ERROR_ACCESS_DISABLED_BY_POLICY
    case 4551:        // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION
    case 577:         // ERROR_INVALID_IMAGE_HASH
    case 0xC0000361:  // STATUS_ACCESS_DISABLED_BY_POLICY_DEFAULT
    case 0xC0000362:  // STATUS_ACCESS_DISABLED_BY_POLICY_PATH
    case 0xC0000363:  // STATUS_ACCESS_DISABLED_BY_POLICY_PUBLISHER
    case 0xC0000364:  // STATUS_ACCESS_DISABLED_BY_POLICY_OTHER
    case 0xC0E90002:  // STATUS_SYSTEM_INTEGRITY_POLICY_VIOLATION
    case 0xC0000428:  // STATUS_INVALID_IMAGE_HASH
      return true;
    default:
      return false;
  }
}

void offer_refusal_channel() {
  if (refused_event) CloseHandle(refused_event);
  refused_event = offer_inherited_event(variable);
}

void withdraw_refusal_channel_variable() { env_unset(variable); }

bool child_was_refused_by_policy() {
  return refused_event && WaitForSingleObject(refused_event, 0) == WAIT_OBJECT_0;
}

void take_refusal_channel() {
  if (!parse_inherited_event(env_get(variable), &refused_event)) refused_event = nullptr;
  env_unset(variable);
}

void end_if_refused_by_policy(uint32_t error) {
  if (!refused_event || !is_policy_refusal(error)) return;
  // A value that is no event of the parent's tells it nothing: the failure
  // is then reported here, as any other.
  if (!SetEvent(refused_event)) return;
  rt::exit(static_cast<int>(error));
}

void close_refusal_channel() {
  if (refused_event) CloseHandle(refused_event);
  refused_event = nullptr;
}
