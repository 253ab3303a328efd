// The start-up floor: writes the same files as the launcher, from the
// uncompressed record stream embedded where the launcher keeps its payload,
// in the same 32 KiB pieces, then removes them the way the launcher does.
// Linked by the packer (own_main_cc.sh) in place of the launcher's run sequence,
// so image, runtime start-up and link settings are the launcher's own.
#include "bench/win/elapsed.h"
#include "formats/payload_data.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/remove_tree.h"
#include <windows.h>

namespace {

constexpr DWORD piece_size = 32768;
constexpr int path_units = 4096;

wchar_t run_dir[path_units];
wchar_t target[path_units];
// The previous file's name: the directories it shares with the next one
// exist already, since names arrive sorted.
wchar_t previous[path_units];
// Time spent in CloseHandle of the new files: on Windows, scanners look at
// a new file when it is closed, which makes this share the one to watch.
unsigned long long close_ticks;

void append_number(wchar_t* path, unsigned long long value) {
  wchar_t digits[24];
  int n = 0;
  do digits[n++] = static_cast<wchar_t>(L'0' + value % 10); while (value /= 10);
  size_t length = rt::wcslen(path);
  while (n) path[length++] = digits[--n];
  path[length] = 0;
}

// Creates each directory of name below run_dir that the previous name did
// not have already.
void make_dirs(const wchar_t* name) {
  size_t shared = 0;
  while (name[shared] && name[shared] == previous[shared]) ++shared;
  size_t base = rt::wcslen(run_dir) + 1;
  for (size_t i = 0; name[i]; ++i) {
    if (name[i] != L'\\') continue;
    bool known = i < shared && (previous[i] == L'\\');
    if (known) continue;
    target[base + i] = 0;
    CreateDirectoryW(target, nullptr);
    target[base + i] = L'\\';
  }
}

bool write_all() {
  const unsigned char* p = payload_data;
  const unsigned char* end = payload_data + payload_size;
  for (;;) {
    size_t length = rt::wcslen(run_dir);
    rt::copy_bounded(target, run_dir, path_units);
    target[length++] = L'\\';
    wchar_t* name = target + length;
    for (size_t i = 0;; ++i) {
      if (p + 2 > end || length + i >= path_units) return false;
      name[i] = static_cast<wchar_t>(p[0] | p[1] << 8);
      p += 2;
      if (!name[i]) break;
    }
    if (!name[0]) return true;
    make_dirs(name);
    rt::copy_bounded(previous, name, path_units);
    if (p + 8 > end) return false;
    unsigned long long size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | p[i];
    p += 8;
    if (size > static_cast<unsigned long long>(end - p)) return false;
    HANDLE file = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    while (size > 0) {
      DWORD piece = size < piece_size ? static_cast<DWORD>(size) : piece_size;
      DWORD written = 0;
      if (!WriteFile(file, p, piece, &written, nullptr)) return false;
      p += piece;
      size -= piece;
    }
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    CloseHandle(file);
    QueryPerformanceCounter(&after);
    close_ticks += static_cast<unsigned long long>(after.QuadPart - before.QuadPart);
  }
}

// Appends "<microseconds in CloseHandle>\n" to the file named.
void append_close_time(const wchar_t* path) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  unsigned long long us = close_ticks * 1000000ull / static_cast<unsigned long long>(frequency.QuadPart);
  char line[24];
  int n = 0;
  char digits[24];
  int k = 0;
  do digits[k++] = static_cast<char>('0' + us % 10); while (us /= 10);
  while (k) line[n++] = digits[--k];
  line[n++] = '\n';
  HANDLE out = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(out);
}

// The launcher's own removal, from the SDK archive the floor is linked with.
void remove_run_dir() { remove_tree(run_dir); }

}  // namespace

// Exit code: microseconds from the driver's start mark until every file was
// written (see elapsed.h), or a code below 16 for a failure. "keep" as the
// first argument leaves the files on disk; any other argument names a file
// to which the time spent closing the files is appended.
extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (!GetTempPathW(path_units - 64, run_dir)) return 3;
  rt::append_bounded(run_dir, L"floor_", path_units);
  append_number(run_dir, GetCurrentProcessId());
  rt::append_bounded(run_dir, L"_", path_units);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  append_number(run_dir, static_cast<unsigned long long>(now.QuadPart));
  if (!CreateDirectoryW(run_dir, nullptr)) return 4;
  if (!write_all()) return 5;
  DWORD written_at = microseconds_since_start_mark();
  bool keep = false;
  for (int i = 1; i < rt::argc; ++i) {
    if (rt::wcscmp(rt::argv[i], L"keep") == 0) {
      keep = true;
    } else {
      append_close_time(rt::argv[i]);
    }
  }
  if (!keep) remove_run_dir();
  return static_cast<int>(written_at);
}
