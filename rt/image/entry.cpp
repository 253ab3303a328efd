// The image's entry point: builds the wide argument vector, calls wWinMain
// and ends the process with its result through the runtime's exit.
#include "rt/rt.h"
#include <windows.h>

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line,
                               int show);

namespace {

// The command line after argument 0, as wWinMain's third argument has it.
wchar_t* after_program_name(wchar_t* p) {
  bool in_quotes = false;
  while (*p && (in_quotes || (*p != L' ' && *p != L'\t'))) {
    if (*p == L'"') in_quotes = !in_quotes;
    ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

extern "C" void wWinMainCRTStartup() {
  wchar_t* command_line = GetCommandLineW();
  static wchar_t module_path[32768];
  const wchar_t* fallback = nullptr;
  if (!command_line || !*command_line) {
    GetModuleFileNameW(nullptr, module_path, 32768);
    fallback = module_path;
  }
  if (!rt::split_command_line(command_line, fallback, &rt::argc, &rt::argv)) rt::abort();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  wchar_t empty[1] = {0};
  int result = wWinMain(GetModuleHandleW(nullptr), nullptr,
                        command_line ? after_program_name(command_line) : empty, show);
  rt::exit(result);
}
