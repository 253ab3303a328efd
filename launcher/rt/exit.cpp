// The two ways the runtime ends a process: exit flushes, abort does not.
#include "launcher/rt/rt.h"
#include <windows.h>

#ifndef PF_FASTFAIL_AVAILABLE
#define PF_FASTFAIL_AVAILABLE 23
#endif

namespace rt {

namespace {
constexpr unsigned fast_fail_fatal_app_exit = 7;
constexpr DWORD status_fatal_app_exit = 0x40000015;
}  // namespace

void exit(int code) {
  flush_all();
  ExitProcess(static_cast<UINT>(code));
}

void abort() {
  if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
    // The fail-fast service: the system ends the process with status
    // 0xC0000409 and no handler of ours runs.
    __asm__ volatile("int $0x29" : : "c"(fast_fail_fatal_app_exit) : "memory");
  }
  // Older systems: hand a non-continuable exception straight to the
  // unhandled-exception filter (so error reporting sees it), then end.
  EXCEPTION_RECORD record = {};
  CONTEXT context = {};
  RtlCaptureContext(&context);
  record.ExceptionCode = status_fatal_app_exit;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  EXCEPTION_POINTERS pointers = {&record, &context};
  SetUnhandledExceptionFilter(nullptr);
  UnhandledExceptionFilter(&pointers);
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) {
  }
}

}  // namespace rt
