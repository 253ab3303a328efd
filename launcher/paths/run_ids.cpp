// Run identifiers: each is made once per run, kept in its environment
// variable and read back from there by every later expansion, in the parent
// and in the child that inherits the parent's environment.
#include "launcher/paths/run_ids.h"
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include "launcher/rt/system_random.h"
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

namespace {

size_t ascii_digits(const wchar_t* text) {
  size_t count = 0;
  while (text[count] >= L'0' && text[count] <= L'9') ++count;
  return text[count] ? 0 : count;
}

int token_index(wchar_t unit) {
  for (int i = 0; i < 64; ++i)
    if (token_alphabet[i] == unit) return i;
  return -1;
}

bool shape_if_set(const char* variable, bool (*has_shape)(const wchar_t*)) {
  wchar_t* value = env_get(variable);
  if (!value) return true;
  const bool fits = has_shape(value);
  rt::free(value);
  return fits;
}

}  // namespace

bool is_time_us_text(const wchar_t* text) { return ascii_digits(text) == 6; }

// "%lld" of a present time: no sign, at most 19 digits.
bool is_time_text(const wchar_t* text) {
  const size_t digits = ascii_digits(text);
  return digits >= 1 && digits <= 19;
}

bool is_random_token(const wchar_t* text) {
  for (int i = 0; i < random_token_length; ++i) {
    const int index = token_index(text[i]);
    if (index < 0) return false;
    // The last character carries four bits and two zero bits.
    if (i == random_token_length - 1 && (index & 3)) return false;
  }
  return text[random_token_length] == 0;
}

bool stored_run_ids_have_their_shape() {
  return shape_if_set(time_us_variable, is_time_us_text) &&
         shape_if_set(time_variable, is_time_text) &&
         shape_if_set(random_variable, is_random_token);
}

void append_random(wchar_t* output, size_t capacity) {
  if (append_stored(output, capacity, random_variable)) return;
  // From the system's generator: the name of a run directory must not be
  // guessed by another process before the parent makes it. A system
  // without one is not a system the launcher runs on.
  uint8_t bytes[8];
  if (!rt::random_source(bytes, sizeof bytes)) rt::abort();
  wchar_t token[random_token_length + 1];
  encode_random_token(bytes, token);
  store_and_append(output, capacity, random_variable, token);
}
