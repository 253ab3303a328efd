// The string functions the launcher uses, with the platform C runtime's
// semantics in the classic locale.
#include "launcher/rt/rt.h"
#include <windows.h>

namespace rt {

// Set by wcstol on overflow and not cleared by it, so a caller zeroes it before a call it wants to
// check.
int errno_value;

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  // Compared as unsigned bytes, so 0xE9 sorts after 'z' even where char is signed.
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

size_t wcslen(const wchar_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int wcscmp(const wchar_t* a, const wchar_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<int>(static_cast<unsigned short>(*a)) -
         static_cast<int>(static_cast<unsigned short>(*b));
}

namespace {
unsigned short ascii_lower(wchar_t c) {
  unsigned short u = static_cast<unsigned short>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned short>(u + ('a' - 'A')) : u;
}
}  // namespace

int wcsicmp_ascii(const wchar_t* a, const wchar_t* b) {
  while (*a && ascii_lower(*a) == ascii_lower(*b)) ++a, ++b;
  // Letters are ordered by their lower case, so '_' (0x5F) sorts before both 'a' and 'A'.
  return static_cast<int>(ascii_lower(*a)) - static_cast<int>(ascii_lower(*b));
}

wchar_t* wcsdup(const wchar_t* s) {
  size_t units = wcslen(s) + 1;
  wchar_t* copy = static_cast<wchar_t*>(malloc(units * sizeof(wchar_t)));
  if (!copy) return nullptr;
  for (size_t i = 0; i < units; ++i) copy[i] = s[i];
  return copy;
}

size_t mbstowcs(wchar_t* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i < n; ++i) {
    // Through unsigned char, byte 0xE9 becomes 0x00E9 and not the sign-extended 0xFFE9.
    dst[i] = static_cast<wchar_t>(static_cast<unsigned char>(src[i]));
    if (!src[i]) return i;
  }
  // All n units were filled before a terminator was met, so dst is not terminated.
  return i;
}

int iswctype(wchar_t c, wctype_t cls) {
  if (cls != digit_class) return 0;
  unsigned short u = static_cast<unsigned short>(c);
  // Below 256 the superscripts one, two and three count as digits beside 0 to 9; higher units are
  // left to the system's table.
  if (u < 256) return (u >= '0' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type)) return 0;
  return (type & C1_DIGIT) != 0;
}

long wcstol(const wchar_t* text, wchar_t** end, int base) {
  const wchar_t* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // With base 0 the prefix decides: "0x1F" gives 31, "017" gives 15 and "17" gives 17.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  // long is 32 bits on this platform.
  const unsigned long long limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  // 64 bits wide: value is at most 0x80000000 before each step, so one more digit in a base up to
  // 36 cannot wrap it.
  unsigned long long value = 0;
  bool overflow = false;
  const wchar_t* digits_start = p;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    else if (*p >= 'a' && *p <= 'z') digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'Z') digit = *p - 'A' + 10;
    else break;
    if (digit >= base) break;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Clamped but not stopped: the remaining digits are still read, so that end lands after the
    // whole number.
    if (value > limit) {
      overflow = true;
      value = limit;
    }
  }
  // Without a digit, end goes back to the very start, before blanks and sign.
  if (p == digits_start) {
    if (end) *end = const_cast<wchar_t*>(text);
    return 0;
  }
  if (end) *end = const_cast<wchar_t*>(p);
  if (overflow) {
    errno_value = erange;
    return negative ? static_cast<long>(-0x7FFFFFFF - 1) : 0x7FFFFFFF;
  }
  // Negated in 64 bits, so "-2147483648" works although its magnitude does not fit a long.
  return negative ? static_cast<long>(0ull - value) : static_cast<long>(value);
}

}  // namespace rt
