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
// TIME_US, TIME, RANDOM: a set variable is appended verbatim (a child has
// checked its shape with stored_run_ids_have_their_shape first); absent, a
// new value is made, stored in the variable and appended.
void append_time_us(wchar_t* output, size_t capacity);
void append_time(wchar_t* output, size_t capacity);
void append_random(wchar_t* output, size_t capacity);

// True when each of QORVEL_ONEFILE_TIME_US, QORVEL_ONEFILE_START and
// QORVEL_ONEFILE_RANDOM that is set has the exact shape a parent writes:
// six ASCII digits; 1 to 19 ASCII digits; 11 characters of the token
// alphabet, the last one with its two padding bits clear. The values become
// part of a path, so a child trusts nothing else; an absent one is fine.
bool stored_run_ids_have_their_shape();
bool is_time_us_text(const wchar_t* text);
bool is_time_text(const wchar_t* text);
bool is_random_token(const wchar_t* text);

// The own process id as "%ld", widened unit by unit.
void own_process_id_text(wchar_t (&text)[run_id_text_capacity]);

// The pure pieces, for tests.
long micros_within_second(int64_t filetime);
void time_us_text(int64_t filetime, wchar_t (&text)[run_id_text_capacity]);
// base64url without padding: 11 characters and the terminator.
void encode_random_token(const uint8_t (&bytes)[8], wchar_t (&token)[random_token_length + 1]);
