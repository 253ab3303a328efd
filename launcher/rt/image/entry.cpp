// The image's entry point: builds the wide argument vector, calls wWinMain
// and ends the process with its result through the runtime's exit.
#include "launcher/rt/rt.h"
#include <windows.h>

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line,
                               int show);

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
                        command_line ? const_cast<wchar_t*>(rt::command_line_tail(command_line)) : empty, show);
  rt::exit(result);
}
