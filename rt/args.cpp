// Splitting a command line into the wide argument vector by the platform C
// runtime's rules.
//
// Argument 0 runs to the first space or tab outside quotes; quotes toggle and
// are dropped, backslashes are literal. The other arguments are separated by
// spaces and tabs; 2n backslashes before a quote give n backslashes and the
// quote toggles quoting, 2n+1 give n backslashes and a literal quote, and
// inside quotes a doubled quote gives one literal quote. Backslashes anywhere
// else are literal.
#include "rt/rt.h"

namespace rt {

int argc;
wchar_t** argv;

namespace {
bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }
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
  if (!command_line) command_line = L"";
  size_t length = wcslen(command_line);
  size_t module_length = module_path ? wcslen(module_path) : 0;
  // Every argument but the first takes at least one unit of the line plus a
  // separator, so these bounds are never exceeded.
  size_t max_args = length / 2 + 2;
  size_t text_units = length + module_length + max_args + 2;
  size_t bytes = (max_args + 1) * sizeof(wchar_t*) + text_units * sizeof(wchar_t);
  void* block = malloc(bytes);
  if (!block) return false;
  wchar_t** vector = static_cast<wchar_t**>(block);
  wchar_t* out = reinterpret_cast<wchar_t*>(vector + max_args + 1);
  int count = 0;
  const wchar_t* p = command_line;

  vector[count++] = out;
  if (!*p) {
    for (size_t i = 0; i < module_length; ++i) *out++ = module_path[i];
  } else {
    bool in_quotes = false;
    while (*p && (in_quotes || !is_blank(*p))) {
      if (*p == L'"') in_quotes = !in_quotes;
      else *out++ = *p;
      ++p;
    }
  }
  *out++ = 0;

  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    vector[count++] = out;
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
      while (slashes--) *out++ = L'\\';
      if (!*p || (!in_quotes && is_blank(*p))) break;
      if (copy) *out++ = *p;
      ++p;
    }
    *out++ = 0;
  }
  vector[count] = nullptr;
  *argc_out = count;
  *argv_out = vector;
  return true;
}

}  // namespace rt
