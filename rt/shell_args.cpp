// Splitting a command line by the rules of the shell's CommandLineToArgvW,
// so that the child's argument vector is the one the shell would make,
// without loading SHELL32 (and the window libraries it brings along) in the
// middle of writing the files.
//
// Argument 0 is read literally: after an opening quote it runs to the next
// quote, otherwise to the first space or tab. The other arguments are
// separated by spaces and tabs outside quotes. 2n backslashes before a quote
// give n backslashes and the quote counts; 2n+1 give n backslashes and a
// literal quote. Counted quotes go in runs: each adds one to a level that is
// 0 outside quotes and 1 inside; the third gives a literal quote and leaves
// the quotes, and a run that ends on the second leaves them too. Backslashes
// anywhere else are literal.
#include "rt/rt.h"
#include <windows.h>

namespace rt {

namespace {
bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

wchar_t* repeat(wchar_t* out, wchar_t c, size_t count) {
  while (count--) *out++ = c;
  return out;
}

// Copies one argument after argument 0 to out (terminated); returns the
// position of the blank or end that ended it.
const wchar_t* copy_argument(const wchar_t* p, wchar_t*& out) {
  int level = 0;
  for (;;) {
    if (!*p || (level == 0 && is_blank(*p))) break;
    if (*p != L'\\' && *p != L'"') {
      *out++ = *p++;
      continue;
    }
    size_t slashes = 0;
    while (*p == L'\\') ++slashes, ++p;
    if (*p != L'"') {
      out = repeat(out, L'\\', slashes);
      continue;
    }
    out = repeat(out, L'\\', slashes / 2);
    if (slashes % 2) *out++ = L'"';
    else ++level;
    ++p;
    while (*p == L'"') {
      ++p;
      if (++level == 3) {
        *out++ = L'"';
        level = 0;
      }
    }
    if (level == 2) level = 0;
  }
  *out++ = 0;
  return p;
}
}  // namespace

wchar_t** split_like_shell(const wchar_t* line, const wchar_t* module_path, int* count) {
  if (!line) line = L"";
  const size_t length = wcslen(line);
  const size_t module_length = wcslen(module_path);
  // Every argument after argument 0 starts with a unit of the line that is
  // not a blank and is followed by a blank or the end, so these bounds hold.
  const size_t max_args = length / 2 + 2;
  const size_t text_units = length + module_length + max_args + 2;
  void* block = malloc((max_args + 1) * sizeof(wchar_t*) + text_units * sizeof(wchar_t));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  wchar_t** vector = static_cast<wchar_t**>(block);
  wchar_t* out = reinterpret_cast<wchar_t*>(vector + max_args + 1);
  int n = 0;
  const wchar_t* p = line;

  vector[n++] = out;
  if (!*p) {
    for (size_t i = 0; i < module_length; ++i) *out++ = module_path[i];
  } else if (*p == L'"') {
    for (++p; *p && *p != L'"';) *out++ = *p++;
    if (*p) ++p;
  } else {
    while (*p && !is_blank(*p)) *out++ = *p++;
  }
  *out++ = 0;

  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    vector[n++] = out;
    p = copy_argument(p, out);
  }
  vector[n] = nullptr;
  *count = n;
  return vector;
}

}  // namespace rt
