// The consumer's main library: prints the data file unpacked beside it and
// returns a code wider than 8 bits, so the test sees the whole exit code.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t**, const wchar_t* library) {
  std::wstring path = library;
  path = path.substr(0, path.find_last_of(L'\\')) + L"\\greeting.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  char text[256];
  DWORD size = 0;
  ReadFile(file, text, sizeof text, &size, nullptr);
  CloseHandle(file);
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, nullptr);
  return 70000 + argc;
}
