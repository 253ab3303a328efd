// CRT-free probe for the path services whose failures end the process: runs
// the scenario named by argument 1 and prints what it got, unless the process
// has ended first.
#include "launcher/entry/run_state.h"
#include "launcher/paths/exe_path.h"
#include "launcher/paths/expand.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

bool is(const wchar_t* a, const wchar_t* b) { return rt::wcscmp(a, b) == 0; }

size_t parse_size(const wchar_t* text) { return static_cast<size_t>(rt::wcstol(text, nullptr, 10)); }

int print_expansion(const wchar_t* spec, size_t capacity) {
  static PathBuffer output;
  bool ok = expand_path_spec(output, spec, capacity);
  rt::print(rt::Stream::out, "%d|%ls", ok ? 1 : 0, output);
  return 0;
}

}  // namespace

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (rt::argc < 3) return 100;
  const wchar_t* scenario = rt::argv[1];
  const wchar_t* arg = rt::argv[2];
  const wchar_t* arg2 = rt::argc > 3 ? rt::argv[3] : L"";
  // expand <capacity> <spec>
  if (is(scenario, L"expand")) return print_expansion(arg2, parse_size(arg));
  // expand-without-argv0 <spec>: as if the start-up had found no argument 0.
  if (is(scenario, L"expand-without-argv0")) {
    static wchar_t* no_arguments[] = {nullptr};
    rt::argc = 0;
    rt::argv = no_arguments;
    return print_expansion(arg, path_capacity);
  }
  // resolve <capacity> <path>
  if (is(scenario, L"resolve")) {
    static PathBuffer path;
    resolve_final_path(path, arg2, parse_size(arg), true);
    rt::print(rt::Stream::out, "%ls", path);
    return 0;
  }
  // absolute <run_dir>
  if (is(scenario, L"absolute")) {
    rt::copy_bounded(run_state.run_dir, arg, path_capacity);
    make_run_dir_absolute();
    rt::print(rt::Stream::out, "%ls", run_state.run_dir);
    return 0;
  }
  // own-exe -: the resolved form, a line feed, the reported form.
  if (is(scenario, L"own-exe")) {
    rt::print(rt::Stream::out, "%ls\n%ls", get_own_exe_path(true), get_own_exe_path(false));
    return 0;
  }
  return 102;
}
