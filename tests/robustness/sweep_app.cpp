// The main library of the mutation sweep: lists every file of its run
// directory (relative name, size, FNV-1a hash), so the sweep can compare what
// was unpacked with what the payload held. Small on purpose, so that most of
// the damage lands in the data files rather than in code that then runs.
#include <windows.h>

namespace {

HANDLE out;

void put(const char* text, int length) {
  DWORD written;
  WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr);
}

void put_wide(const wchar_t* text) {
  char bytes[4 * MAX_PATH];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
  if (n > 0) put(bytes, n - 1);
}

void put_number(unsigned long long value, int base, int min_digits) {
  char digits[24];
  int n = 0;
  do {
    digits[sizeof digits - 1 - n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value || n < min_digits);
  put(digits + sizeof digits - n, n);
}

unsigned long long fnv1a(const wchar_t* path) {
  unsigned long long hash = 1469598103934665603ull;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  static unsigned char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) {
    for (DWORD i = 0; i < got; ++i) hash = (hash ^ buffer[i]) * 1099511628211ull;
  }
  CloseHandle(file);
  return hash;
}

int append(wchar_t* path, int length, const wchar_t* text) {
  while (*text && length < 32000) path[length++] = *text++;
  path[length] = 0;
  return length;
}

// path holds "\\?\<run dir>\<prefix>"; `root` is where the relative name starts.
void list(wchar_t* path, int length, int root) {
  append(path, length, L"*");
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(path, &entry);
  path[length] = 0;
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t* name = entry.cFileName;
    if (name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]))) continue;
    int end = append(path, length, name);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list(path, append(path, end, L"\\"), root);
    } else {
      put_wide(path + root);
      put("\t", 1);
      put_number(entry.nFileSizeLow, 10, 1);
      put("\t", 1);
      put_number(fnv1a(path), 16, 16);
      put("\n", 1);
    }
    path[length] = 0;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

wchar_t walk_path[32768];

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t* library) {
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  int length = append(walk_path, 0, L"\\\\?\\");
  length = append(walk_path, length, library);
  while (length > 4 && walk_path[length - 1] != L'\\') --length;
  walk_path[length] = 0;
  list(walk_path, length, length);
  return 0;
}

extern "C" BOOL WINAPI sweep_app_entry(HINSTANCE, DWORD, void*) { return TRUE; }
