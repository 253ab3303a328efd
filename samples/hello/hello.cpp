// Sample application: prints what the launcher hands it (arguments, the
// protocol variables, its own path) and the data files unpacked beside it.
#include <windows.h>
#include <string>

namespace {

// The first conversion only measures and the second fills the buffer. Both get the text's length,
// so no terminating null is counted or written.
void say(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string bytes(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

std::wstring env(const wchar_t* name) {
  wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  // On success n leaves out the terminating null; for a value too long it is the size needed,
  // hence the upper bound. Zero covers an unset variable and an empty one alike, so both print as
  // "(not set)".
  return n && n < 32768 ? std::wstring(value, n) : L"(not set)";
}

// Depth first: `dir` is the path searched, `prefix` the part shown. A file b.txt in subfolder a is
// listed as a\b.txt.
void list_files(const std::wstring& dir, const std::wstring& prefix) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = entry.cFileName;
    // Without this the recursion would enter the same folder again through "." and climb out
    // through "..".
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list_files(dir + L"\\" + name, prefix + name + L"\\");
    } else {
      say(L"  " + prefix + name + L" (" + std::to_wstring(entry.nFileSizeLow) + L" bytes)\n");
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* library) {
  say(L"Hello from a packed application.\n");
  for (int i = 0; i < argc; ++i) say(L"argv[" + std::to_wstring(i) + L"] = " + argv[i] + L"\n");
  for (const wchar_t* name : {L"QORVEL_ONEFILE_PARENT", L"QORVEL_ONEFILE_TIME_US",
                              L"QORVEL_ONEFILE_RANDOM", L"QORVEL_ONEFILE_DIRECTORY",
                              L"QORVEL_ORIGINAL_ARGV0"})
    say(std::wstring(name) + L" = " + env(name) + L"\n");
  say(std::wstring(L"main library = ") + library + L"\n");
  std::wstring dir = library;
  // Cuts the last backslash and the file name: C:\r\app.dll gives C:\r. Without a backslash the
  // whole text stays.
  dir = dir.substr(0, dir.find_last_of(L'\\'));
  say(L"files in " + dir + L":\n");
  list_files(dir, L"");
  return 0;
}
