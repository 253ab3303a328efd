// Linked into a benchmark's launcher in place of launcher/diag/time_marks.cpp:
// records each mark's microseconds since the driver's start mark and, when
// the main library is about to be entered, appends them to the file named by
// BENCH_MARKS_FILE as one line of "name=microseconds" words, followed by the
// start's tallies as "name=amount" words. Carries no C runtime, like the
// launcher it goes into.
#include "bench/win/elapsed.h"
#include "launcher/diag/time_marks.h"

namespace {

constexpr LONG capacity = 64;
struct Recorded {
  TimeMark mark;
  DWORD microseconds;
};
Recorded recorded[capacity];
volatile LONG recorded_count;
unsigned long long tallies[static_cast<int>(TimeTally::count)];
bool tallied[static_cast<int>(TimeTally::count)];

void append_text(char* line, int* length, const char* text) {
  while (*text && *length < 4000) line[(*length)++] = *text++;
}

void append_number(char* line, int* length, unsigned long long value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (count && *length < 4000) line[(*length)++] = digits[--count];
}

void write_marks() {
  wchar_t path[MAX_PATH];
  const DWORD path_length = GetEnvironmentVariableW(L"BENCH_MARKS_FILE", path, MAX_PATH);
  if (path_length == 0 || path_length >= MAX_PATH) return;
  static char line[4096];
  int length = 0;
  const LONG count = recorded_count < capacity ? recorded_count : capacity;
  for (LONG i = 0; i < count; ++i) {
    if (i) append_text(line, &length, " ");
    append_text(line, &length, time_mark_names[static_cast<int>(recorded[i].mark)]);
    append_text(line, &length, "=");
    append_number(line, &length, recorded[i].microseconds);
  }
  for (int i = 0; i < static_cast<int>(TimeTally::count); ++i) {
    if (!tallied[i]) continue;
    append_text(line, &length, " ");
    append_text(line, &length, time_tally_names[i]);
    append_text(line, &length, "=");
    append_number(line, &length, tallies[i]);
  }
  append_text(line, &length, "\n");
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

void time_mark(TimeMark mark) {
  const DWORD microseconds = microseconds_since_start_mark();
  const LONG slot = InterlockedIncrement(&recorded_count) - 1;
  if (slot < capacity) recorded[slot] = {mark, microseconds};
  if (mark == TimeMark::entering_main_library) write_marks();
}

void time_tally(TimeTally tally, unsigned long long amount) {
  tallies[static_cast<int>(tally)] = amount;
  tallied[static_cast<int>(tally)] = true;
}
