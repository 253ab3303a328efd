// Splitting a command line into a wide argument vector, by two sets of
// rules that differ in argument 0 and in runs of quotes.
//
// The platform C runtime's (split_command_line, the image's own vector):
// argument 0 runs to the first space or tab outside quotes; quotes toggle and
// are dropped, backslashes are literal. The other arguments are separated by
// spaces and tabs; 2n backslashes before a quote give n backslashes and the
// quote toggles quoting, 2n+1 give n backslashes and a literal quote, and
// inside quotes a doubled quote gives one literal quote. Backslashes anywhere
// else are literal.
//
// The shell's CommandLineToArgvW (split_like_shell, the child's vector, so
// that the launcher does not load SHELL32 and the window libraries it brings
// along in the middle of writing the files): argument 0 is read literally,
// after an opening quote to the next quote, otherwise to the first space or
// tab. Backslashes before a quote count as above, but quotes go in runs:
// each quote that counts adds one to a level that is 0 outside quotes and 1
// inside; the third gives a literal quote and leaves the quotes, and a run
// that ends on the second leaves them too.
#include "launcher/rt/rt.h"
#include <windows.h>

namespace rt {

int argc;
wchar_t** argv;

namespace {
bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

wchar_t* repeat(wchar_t* out, wchar_t c, size_t count) {
  while (count--) *out++ = c;
  return out;
}

// Each copies one argument from p to out, unterminated, and returns where
// it ended: at a blank outside quotes or at the end of the line.
using ArgumentRule = const wchar_t* (*)(const wchar_t* p, wchar_t*& out);

const wchar_t* runtime_argument_0(const wchar_t* p, wchar_t*& out) {
  bool in_quotes = false;
  for (; *p && (in_quotes || !is_blank(*p)); ++p) {
    if (*p == L'"') in_quotes = !in_quotes;
    else *out++ = *p;
  }
  return p;
}

const wchar_t* runtime_argument(const wchar_t* p, wchar_t*& out) {
  bool in_quotes = false;
  for (;;) {
    size_t slashes = 0;
    while (*p == L'\\') ++p, ++slashes;
    bool copy = true;
    if (*p == L'"') {
      if (slashes % 2 == 0) {
        if (in_quotes && p[1] == L'"') {
          ++p;
        } else {
          copy = false;
          in_quotes = !in_quotes;
        }
      }
      slashes /= 2;
    }
    out = repeat(out, L'\\', slashes);
    if (!*p || (!in_quotes && is_blank(*p))) return p;
    if (copy) *out++ = *p;
    ++p;
  }
}

const wchar_t* shell_argument_0(const wchar_t* p, wchar_t*& out) {
  if (*p != L'"') {
    while (*p && !is_blank(*p)) *out++ = *p++;
    return p;
  }
  for (++p; *p && *p != L'"';) *out++ = *p++;
  return *p ? p + 1 : p;
}

const wchar_t* shell_argument(const wchar_t* p, wchar_t*& out) {
  int level = 0;
  for (;;) {
    if (!*p || (level == 0 && is_blank(*p))) return p;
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
}

// The vector and its text in one heap block; an empty line gives
// module_path alone. Null when memory runs out.
wchar_t** split(const wchar_t* line, const wchar_t* module_path, int* count,
                ArgumentRule first, ArgumentRule other) {
  if (!line) line = L"";
  const size_t length = wcslen(line);
  const size_t module_length = module_path ? wcslen(module_path) : 0;
  // Every argument after argument 0 starts with a unit of the line that is
  // not a blank and ends at a blank or the end, so these bounds hold.
  const size_t max_args = length / 2 + 2;
  const size_t text_units = length + module_length + max_args + 2;
  void* block = malloc((max_args + 1) * sizeof(wchar_t*) + text_units * sizeof(wchar_t));
  if (!block) return nullptr;
  wchar_t** vector = static_cast<wchar_t**>(block);
  wchar_t* out = reinterpret_cast<wchar_t*>(vector + max_args + 1);
  int n = 0;
  const wchar_t* p = line;

  vector[n++] = out;
  if (!*p) {
    for (size_t i = 0; i < module_length; ++i) *out++ = module_path[i];
  } else {
    p = first(p, out);
  }
  *out++ = 0;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    vector[n++] = out;
    p = other(p, out);
    *out++ = 0;
  }
  vector[n] = nullptr;
  *count = n;
  return vector;
}
}  // namespace

const wchar_t* command_line_tail(const wchar_t* p) {
  bool in_quotes = false;
  while (*p && (in_quotes || !is_blank(*p))) {
    if (*p == L'"') in_quotes = !in_quotes;
    ++p;
  }
  while (is_blank(*p)) ++p;
  return p;
}

bool split_command_line(const wchar_t* command_line, const wchar_t* module_path, int* argc_out,
                        wchar_t*** argv_out) {
  *argv_out = split(command_line, module_path, argc_out, runtime_argument_0, runtime_argument);
  return *argv_out != nullptr;
}

wchar_t** split_like_shell(const wchar_t* line, const wchar_t* module_path, int* count) {
  wchar_t** vector = split(line, module_path, count, shell_argument_0, shell_argument);
  if (!vector) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return vector;
}

}  // namespace rt
