// Re-quoting an argument vector into one command line: the inverse of the C
// runtime's splitting rules, so the child sees exactly the parent's arguments.
// A packed program instead gets its arguments as typed, behind its own path.
#include "launcher/launch/launch.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"

namespace {

struct LineWriter {
  wchar_t* line;
  int length;
  bool overflow;

  void put(wchar_t unit) {
    if (length + 1 >= command_line_capacity) {
      overflow = true;
      return;
    }
    line[length++] = unit;
    line[length] = 0;
  }
  void put_run(wchar_t unit, size_t count) {
    while (count--) put(unit);
  }
};

bool needs_quotes(const wchar_t* argument) {
  if (!*argument) return true;
  for (const wchar_t* p = argument; *p; ++p) {
    if (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\v' || *p == L'"') return true;
  }
  return false;
}

void write_quoted(LineWriter* out, const wchar_t* argument) {
  out->put(L'"');
  const wchar_t* p = argument;
  for (;;) {
    size_t slashes = 0;
    while (*p == L'\\') ++p, ++slashes;
    if (!*p) {
      // The closing quote must not be escaped by the run before it.
      out->put_run(L'\\', slashes * 2);
      out->put(L'"');
      return;
    }
    if (*p == L'"') {
      out->put_run(L'\\', slashes * 2 + 1);
    } else {
      out->put_run(L'\\', slashes);
    }
    out->put(*p++);
  }
}

void write_argument(LineWriter* out, const wchar_t* argument) {
  if (needs_quotes(argument)) {
    write_quoted(out, argument);
  } else {
    for (const wchar_t* p = argument; *p; ++p) out->put(*p);
  }
}

}  // namespace

bool build_command_line_as_typed(wchar_t* line, const wchar_t* program, const wchar_t* arguments) {
  LineWriter out = {line, 0, false};
  out.line[0] = 0;
  write_argument(&out, program);
  return !out.overflow && append_as_typed(line, arguments);
}

bool append_as_typed(wchar_t* line, const wchar_t* arguments) {
  if (!*arguments) return true;
  LineWriter out = {line, static_cast<int>(rt::wcslen(line)), false};
  out.put(L' ');
  for (const wchar_t* p = arguments; *p; ++p) out.put(*p);
  return !out.overflow;
}

bool append_argument(wchar_t* line, const wchar_t* argument) {
  LineWriter out = {line, static_cast<int>(rt::wcslen(line)), false};
  out.put(L' ');
  write_argument(&out, argument);
  return !out.overflow;
}

bool build_child_command_line(int argc, wchar_t** argv) {
  LineWriter out = {run_state.child_command_line, 0, false};
  out.line[0] = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) out.put(L' ');
    write_argument(&out, argv[i]);
  }
  return !out.overflow;
}
