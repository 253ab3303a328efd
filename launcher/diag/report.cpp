// Failure reports: the three report forms and the ends that follow them.
#include "launcher/diag/report.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/trace.h"
#include "launcher/launch/image_start.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/cleanup.h"
#include <windows.h>

namespace {
constexpr DWORD english_us = 0x0409;
// Written where the system has no text for a code, so the line still says
// what kind of failure it was.
constexpr char no_system_text[] = "no system message for this code";

// The user's line again, for the trace's last line (launcher/diag/trace.h):
// written once the removal has been traced.
char traced_report[8192];

void keep_for_trace(const char* format, ...) {
  if (!trace_is_on()) return;
  va_list args;
  va_start(args, format);
  rt::vsnprintf(traced_report, sizeof traced_report, format, args);
  va_end(args);
}

// The report is out before the removal, which may take a while; the removal
// only runs once the clean-up is armed, so it only ever takes a directory
// this run created.
[[noreturn]] void end_failed_run() {
  rt::flush_all();
  cleanup_failed_run();
  trace("failed", "%s", traced_report);
  rt::exit(2);
}
}  // namespace

void report_error(const char* message, uint32_t code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                nullptr, code, english_us, reinterpret_cast<char*>(&text), 0,
                                nullptr);
  const char* shown = no_system_text;
  if (length > 0 && text) {
    for (DWORD i = length; i > 0 && (text[i - 1] == '\r' || text[i - 1] == '\n'); --i)
      text[i - 1] = '\0';
    shown = text;
  }
  // The system's buffer is not released: the process ends right after.
  rt::print(rt::Stream::err, "%s ([Error %ld] %s)\n", message, static_cast<long>(code), shown);
  keep_for_trace("%s ([Error %ld] %s)", message, static_cast<long>(code), shown);
}

void fail(const char* message, uint32_t code) {
  report_error(message, code);
  end_failed_run();
}

void fail_plain(const char* message) {
  rt::puts(message);
  keep_for_trace("%s", message);
  end_failed_run();
}

void fail_open_for_writing(const wchar_t* path) {
  rt::print(rt::Stream::err, messages::open_for_writing, path);
  keep_for_trace(messages::open_for_writing, path);
  end_failed_run();
}

void fail_creating(const char* message, const wchar_t* exe, uint32_t error) {
  if (error != ERROR_ELEVATION_REQUIRED) fail(message, error);
  rt::print(rt::Stream::err, messages::needs_elevation, exe);
  keep_for_trace(messages::needs_elevation, exe);
  end_failed_run();
}

void fail_expand_spec(const wchar_t* spec) {
  rt::print(rt::Stream::err, messages::expand_spec, spec);
  keep_for_trace(messages::expand_spec, spec);
  // abort does not flush: the line must be out before it.
  rt::flush_all();
  // A reusing start asks the shell for its folder while it unpacks, so the
  // template can fail after its staging directory exists.
  cleanup_failed_run();
  trace("failed", "%s", traced_report);
  rt::abort();
}

void fail_expand_text(const wchar_t* text) {
  rt::print(rt::Stream::err, messages::expand_spec, text);
  keep_for_trace(messages::expand_spec, text);
  end_failed_run();
}
