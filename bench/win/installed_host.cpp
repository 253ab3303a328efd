// The application installed, with no launcher: its files are already on
// disk, and a host as small as a program can be loads the main library from
// there and calls its run_code. What a reusing start is measured against.
//
//   installed_host.exe MAIN_LIBRARY    returns what run_code returns
#include <windows.h>

using RunCode = int (*)(int, wchar_t**, const wchar_t*);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  // The path as given, without the quotes around it if there are any.
  wchar_t* path = command_line;
  if (*path == L'"') {
    ++path;
    for (wchar_t* at = path; *at; ++at)
      if (*at == L'"') *at = 0;
  }
  HMODULE library = LoadLibraryW(path);
  if (!library) return 1;
  RunCode run_code = reinterpret_cast<RunCode>(
      reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
  if (!run_code) return 2;
  wchar_t* argv[] = {path, nullptr};
  return run_code(1, argv, path);
}
