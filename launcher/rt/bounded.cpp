// Bounded copies of UTF-16 text: a text that does not fit ends the process,
// so no path is ever silently cut short.
#include "launcher/rt/rt.h"

namespace rt {

void copy_bounded(wchar_t* dst, const wchar_t* src, size_t capacity) {
  size_t length = wcslen(src);
  if (length >= capacity) abort();
  for (size_t i = 0; i <= length; ++i) dst[i] = src[i];
}

void append_bounded(wchar_t* dst, const wchar_t* src, size_t capacity) {
  size_t used = wcslen(dst);
  if (used >= capacity) abort();
  copy_bounded(dst + used, src, capacity - used);
}

}  // namespace rt
