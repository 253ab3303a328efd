// Run identifiers: each is made once per run, kept in its environment
// variable and read back from there by every later expansion, in the parent
// and in the child that inherits the parent's environment.
#include "launcher/paths/run_ids.h"
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include <windows.h>

namespace {

constexpr char parent_variable[] = "QORVEL_ONEFILE_PARENT";
constexpr char time_us_variable[] = "QORVEL_ONEFILE_TIME_US";
constexpr char time_variable[] = "QORVEL_ONEFILE_START";
constexpr char random_variable[] = "QORVEL_ONEFILE_RANDOM";

constexpr wchar_t token_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Numbers are formatted as 8-bit text and widened byte by byte with the
// conversion that variable names go through.
void widen_number_text(const char* narrow, wchar_t (&wide)[run_id_text_capacity]) {
  widen_env_name(narrow, wide);
}

int64_t system_time() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                              now.dwLowDateTime);
}

// The variable is read once to see whether it is set (and, for PID, to check
// that it holds digits only) and once more for the value that is used; a
// value gone by the second read is a state no well-formed run produces.
bool append_stored(wchar_t* output, size_t capacity, const char* variable,
                   bool digits_only = false) {
  wchar_t* present = env_get(variable);
  if (!present) return false;
  if (digits_only) {
    for (const wchar_t* p = present; *p; ++p) {
      if (!rt::iswctype(*p, rt::digit_class)) rt::abort();
    }
  }
  rt::free(present);
  wchar_t* value = env_get(variable);
  if (!value) rt::abort();
  rt::append_bounded(output, value, capacity);
  rt::free(value);
  return true;
}

void store_and_append(wchar_t* output, size_t capacity, const char* variable,
                      const wchar_t* value) {
  env_set(variable, value);
  rt::append_bounded(output, value, capacity);
}

}  // namespace

void own_process_id_text(wchar_t (&text)[run_id_text_capacity]) {
  char narrow[run_id_text_capacity];
  rt::snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
  widen_number_text(narrow, text);
}

void append_pid(wchar_t* output, size_t capacity) {
  if (append_stored(output, capacity, parent_variable, true)) return;
  wchar_t own[run_id_text_capacity];
  own_process_id_text(own);
  rt::append_bounded(output, own, capacity);
}

long micros_within_second(int64_t filetime) {
  return static_cast<long>((filetime / 10) % 1000000);
}

void time_us_text(int64_t filetime, wchar_t (&text)[run_id_text_capacity]) {
  char narrow[run_id_text_capacity];
  rt::snprintf(narrow, sizeof narrow, "%06ld", micros_within_second(filetime));
  widen_number_text(narrow, text);
}

void append_time_us(wchar_t* output, size_t capacity) {
  if (append_stored(output, capacity, time_us_variable)) return;
  wchar_t text[run_id_text_capacity];
  time_us_text(system_time(), text);
  store_and_append(output, capacity, time_us_variable, text);
}

void append_time(wchar_t* output, size_t capacity) {
  if (append_stored(output, capacity, time_variable)) return;
  char narrow[run_id_text_capacity];
  rt::snprintf(narrow, sizeof narrow, "%lld", static_cast<long long>(system_time()));
  wchar_t text[run_id_text_capacity];
  widen_number_text(narrow, text);
  store_and_append(output, capacity, time_variable, text);
}

uint32_t random_seed(uint64_t counter, uint32_t process_id, uint64_t address) {
  uint32_t seed = static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32) ^
                  process_id ^ static_cast<uint32_t>(address) ^
                  static_cast<uint32_t>(address >> 32);
  return seed ? seed : 1;
}

void draw_random_bytes(uint32_t seed, uint8_t (&bytes)[8]) {
  uint32_t s = seed;
  for (uint8_t& byte : bytes) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    byte = static_cast<uint8_t>(s);
  }
}

void encode_random_token(const uint8_t (&bytes)[8], wchar_t (&token)[random_token_length + 1]) {
  // 64 bits make ten full 6-bit groups and a last one of 4 bits padded with
  // two zero bits; no pad character follows.
  uint32_t bits = 0;
  int bit_count = 0;
  int length = 0;
  for (uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      token[length++] = token_alphabet[(bits >> bit_count) & 0x3F];
    }
  }
  token[length++] = token_alphabet[(bits << (6 - bit_count)) & 0x3F];
  token[length] = 0;
}

void random_token_from_seed(uint32_t seed, wchar_t (&token)[random_token_length + 1]) {
  uint8_t bytes[8];
  draw_random_bytes(seed, bytes);
  encode_random_token(bytes, token);
}

void append_random(wchar_t* output, size_t capacity) {
  if (append_stored(output, capacity, random_variable)) return;
  // The counter's own stack address adds what address-space layout
  // randomisation varies between runs.
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  uint32_t seed = random_seed(static_cast<uint64_t>(counter.QuadPart), GetCurrentProcessId(),
                              reinterpret_cast<uintptr_t>(&counter));
  wchar_t token[random_token_length + 1];
  random_token_from_seed(seed, token);
  store_and_append(output, capacity, random_variable, token);
}
