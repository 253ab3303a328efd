// Run identifiers: the values that make each run directory's name unique and
// that the child reproduces from the environment its parent prepared.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "launcher/paths/env.h"

// Widened number texts: "%lld" takes at most 20 characters.
constexpr int run_id_text_capacity = env_name_capacity;
constexpr int random_token_length = 11;

// Each appends its value to the terminated text in output with
// append_bounded, so a value that does not fit ends the process.
//
// PID: a set QORVEL_ONEFILE_PARENT must hold digits only (anything else ends
// the process) and is appended verbatim; absent, the own id is appended and
// nothing is stored.
void append_pid(wchar_t* output, size_t capacity);
// TIME_US, TIME, RANDOM: a set variable is appended verbatim whatever it
// holds; absent, a new value is made, stored in the variable and appended.
void append_time_us(wchar_t* output, size_t capacity);
void append_time(wchar_t* output, size_t capacity);
void append_random(wchar_t* output, size_t capacity);

// The own process id as "%ld", widened unit by unit.
void own_process_id_text(wchar_t (&text)[run_id_text_capacity]);

// The pure pieces, for tests.
long micros_within_second(int64_t filetime);
void time_us_text(int64_t filetime, wchar_t (&text)[run_id_text_capacity]);
// Never 0: the generator would stay at 0 for ever.
uint32_t random_seed(uint64_t counter, uint32_t process_id, uint64_t address);
void draw_random_bytes(uint32_t seed, uint8_t (&bytes)[8]);
// base64url without padding: 11 characters and the terminator.
void encode_random_token(const uint8_t (&bytes)[8], wchar_t (&token)[random_token_length + 1]);
void random_token_from_seed(uint32_t seed, wchar_t (&token)[random_token_length + 1]);
