// Random bytes from the system's generator, for names that must not be
// guessed. ADVAPI32 is loaded from System32 when first needed.
#pragma once
#include <stddef.h>

namespace rt {

// Fills `size` bytes from RtlGenRandom (ADVAPI32's SystemFunction036);
// false when the library or the function is missing or the call fails.
bool system_random(void* buffer, size_t size);

// Where run identifiers take their random bytes: system_random. A seam for
// tests, which put a source of known bytes in its place.
using RandomSource = bool (*)(void* buffer, size_t size);
extern RandomSource random_source;

}  // namespace rt
