// The C symbols that the compiler and libzstd call in a launcher image, which
// has no C runtime. Only linked into images, never into test programs that
// carry a C runtime of their own.
#include <stddef.h>
#include "launcher/rt/rt.h"

extern "C" {

// String instructions, so that the compiler cannot turn these loops back into
// calls to themselves.
void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  d += n - 1;
  s += n - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  void* d = dst;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] - y[i];
  }
  return 0;
}

size_t strlen(const char* s) { return rt::strlen(s); }

void* malloc(size_t size) { return rt::malloc(size); }
void* calloc(size_t count, size_t size) { return rt::calloc(count, size); }
void* realloc(void* block, size_t size) { return rt::realloc(block, size); }
void free(void* block) { rt::free(block); }

}  // extern "C"
