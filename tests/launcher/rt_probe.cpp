// CRT-free probe for the runtime layer and the failure reports: runs the
// scenario named by argument 1 and ends the way that scenario ends.
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/entry/library_search.h"
#include "launcher/entry/run_state.h"
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

// Argument 1 picks one scenario, and the process then ends the way that scenario ends, so a parent
// can compare the exit code and what reached its two streams. The arguments are taken from
// rt::argc and rt::argv, not from the parameters of wWinMain, which stay unnamed. Exit codes 100,
// 101 and 102 mean no scenario given, a vector without its closing null, and a scenario that
// matched nothing or came back.
uint32_t parse_hex(const wchar_t* text) {
  uint32_t value = 0;
  for (const wchar_t* p = text + 2; *p; ++p)
    value = value * 16 + static_cast<uint32_t>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
  return value;
}

bool is(const wchar_t* a, const wchar_t* b) { return rt::wcscmp(a, b) == 0; }

char narrow_name[128];
// The result lives in one static buffer that the next call overwrites. Text is cut at 127
// characters and each unit is cast to a char, so only ASCII survives.
const char* narrow(const wchar_t* text) {
  size_t i = 0;
  for (; text[i] && i + 1 < sizeof narrow_name; ++i) narrow_name[i] = static_cast<char>(text[i]);
  narrow_name[i] = 0;
  return narrow_name;
}

}  // namespace

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = rt::argc;
  wchar_t** argv = rt::argv;
  if (argc < 2) return 100;
  const wchar_t* scenario = argv[1];
  const wchar_t* arg = argc > 2 ? argv[2] : L"";
  // A bare-name load of `arg` after the launcher's start-up restriction
  // ("library-search") or without it ("library-search-none").
  if (is(scenario, L"library-search") || is(scenario, L"library-search-none")) {
    // Has to come before the load below, which is what it is meant to affect.
    if (is(scenario, L"library-search")) restrict_library_search();
    if (LoadLibraryW(arg)) {
      rt::print(rt::Stream::out, "loaded\n");
    } else {
      rt::print(rt::Stream::out, "error=%lu\n", GetLastError());
    }
    return 0;
  }
  if (is(scenario, L"args")) {
    rt::print(rt::Stream::out, "%d\n", argc);
    for (int i = 0; i < argc; ++i) rt::print(rt::Stream::out, "[%ls]\n", argv[i]);
    return argv[argc] == nullptr ? 0 : 101;
  }
  if (is(scenario, L"exit")) {
    // Both streams are still buffered when exit runs.
    rt::print(rt::Stream::out, "out %ls %ld", arg, -5L);
    rt::print(rt::Stream::err, "err %s", "text");
    rt::exit(static_cast<int>(rt::wcstol(arg, nullptr, 10)));
  }
  if (is(scenario, L"return")) {
    rt::print(rt::Stream::out, "returned");
    return static_cast<int>(rt::wcstol(arg, nullptr, 10));
  }
  if (is(scenario, L"big-output")) {
    for (int i = 0; i < 5000; ++i) rt::print(rt::Stream::out, "%06ld\n", static_cast<long>(i));
    return 0;
  }
  if (is(scenario, L"abort")) {
    rt::print(rt::Stream::out, "never shown");
    rt::print(rt::Stream::err, "never shown");
    rt::abort();
  }
  if (is(scenario, L"fail")) {
    // The hex form carries codes above 0x7FFFFFFF, such as 0x80070005, which wcstol would clamp to
    // 2147483647.
    bool hex = arg[0] == '0' && arg[1] == 'x';
    fail(messages::launch_child, hex ? parse_hex(arg) : static_cast<uint32_t>(rt::wcstol(arg, nullptr, 10)));
  }
  if (is(scenario, L"fail-plain")) fail_plain(messages::data_header);
  if (is(scenario, L"fail-open")) fail_open_for_writing(arg);
  if (is(scenario, L"fail-expand")) fail_expand_spec(arg);
  if (is(scenario, L"env-get")) {
    wchar_t* value = env_get(narrow(arg));
    if (!value) {
      rt::print(rt::Stream::out, "absent");
      return 0;
    }
    rt::print(rt::Stream::out, "%zu", rt::wcslen(value));
    return 0;
  }
  if (is(scenario, L"copy-overflow")) {
    wchar_t small[4];
    // The capacity of 4 counts the terminator: "abc" fits, while "abcd" ends the process inside
    // this call and "fits" is not printed.
    rt::copy_bounded(small, arg, 4);
    rt::print(rt::Stream::out, "fits");
    return 0;
  }
  return 102;
}
