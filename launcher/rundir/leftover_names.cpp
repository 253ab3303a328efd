// Placeholder names are compared without regard to ASCII case, as the
// expansion compares them; the text around them exactly, as it is written.
#include "launcher/rundir/leftover_names.h"
#include "launcher/entry/run_state.h"
#include "launcher/paths/expand.h"
#include "launcher/paths/run_ids.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/leftover_checks.h"

namespace {

constexpr int time_us_digits = 6;
constexpr int max_time_digits = 20;

enum class Part { pid, time_us, time, random, other };

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool is_token_char(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || is_digit(c) || c == L'-' ||
         c == L'_';
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The placeholder that opens at `open` ("{NAME}"): its kind, its name in
// `name` and the position behind it; null for a brace never closed or a
// name over the capacity.
const wchar_t* read_placeholder(const wchar_t* open, Part* part,
                                wchar_t (&name)[placeholder_name_capacity]) {
  int length = 0;
  const wchar_t* p = open + 1;
  for (; *p && *p != L'}'; ++p) {
    if (length + 1 >= placeholder_name_capacity) return nullptr;
    name[length++] = *p;
  }
  if (!*p) return nullptr;
  name[length] = 0;
  if (rt::wcsicmp_ascii(name, L"PID") == 0) *part = Part::pid;
  else if (rt::wcsicmp_ascii(name, L"TIME_US") == 0) *part = Part::time_us;
  else if (rt::wcsicmp_ascii(name, L"TIME") == 0) *part = Part::time;
  else if (rt::wcsicmp_ascii(name, L"RANDOM") == 0) *part = Part::random;
  else *part = Part::other;
  return p + 1;
}

// The position behind `count` units of name that all pass `test` (with at
// least `least` of them when count is a maximum), or null.
const wchar_t* skip_units(const wchar_t* name, int least, int most, bool (*test)(wchar_t)) {
  int count = 0;
  while (count < most && test(name[count])) ++count;
  return count >= least ? name + count : nullptr;
}

// A placeholder whose value is the same in every run of this launcher.
const wchar_t* skip_value(const wchar_t* name, const wchar_t* placeholder) {
  wchar_t spec[placeholder_name_capacity + 2];
  spec[0] = L'{';
  spec[1] = 0;
  rt::append_bounded(spec, placeholder, placeholder_name_capacity + 2);
  rt::append_bounded(spec, L"}", placeholder_name_capacity + 2);
  static PathBuffer value;
  if (!expand_path_spec(value, spec, path_capacity)) return nullptr;
  const wchar_t* n = name;
  for (const wchar_t* v = value; *v; ++v, ++n)
    if (*n != *v) return nullptr;
  return n;
}

}  // namespace

const wchar_t* leftover_name_shape(const wchar_t* run_dir_template) {
  const wchar_t* last = nullptr;
  for (const wchar_t* p = run_dir_template; *p; ++p)
    if (is_separator(*p)) last = p + 1;
  if (!last) return nullptr;
  bool unique = false;
  wchar_t name[placeholder_name_capacity];
  for (const wchar_t* p = run_dir_template; *p;) {
    if (*p != L'{') {
      ++p;
      continue;
    }
    Part part;
    const wchar_t* behind = read_placeholder(p, &part, name);
    if (!behind) return nullptr;
    const bool in_last = p >= last;
    if (part != Part::other && !in_last) return nullptr;
    if (in_last && (part == Part::pid || part == Part::time || part == Part::random)) unique = true;
    p = behind;
  }
  return unique ? last : nullptr;
}

size_t literal_prefix_length(const wchar_t* shape) {
  size_t length = 0;
  while (shape[length] && shape[length] != L'{') ++length;
  return length;
}

bool matches_name_shape(const wchar_t* name, const wchar_t* shape, DWORD* pid) {
  *pid = 0;
  const wchar_t* n = name;
  wchar_t placeholder[placeholder_name_capacity];
  for (const wchar_t* s = shape; *s;) {
    if (*s != L'{') {
      if (*n++ != *s++) return false;
      continue;
    }
    Part part;
    s = read_placeholder(s, &part, placeholder);
    if (!s) return false;
    switch (part) {
      case Part::pid:
        n = parse_pid(n, pid);
        break;
      case Part::time_us:
        n = skip_units(n, time_us_digits, time_us_digits, is_digit);
        break;
      case Part::time:
        n = skip_units(n, 1, max_time_digits, is_digit);
        break;
      case Part::random:
        n = skip_units(n, random_token_length, random_token_length, is_token_char);
        break;
      case Part::other:
        n = skip_value(n, placeholder);
        break;
    }
    if (!n) return false;
  }
  return *n == 0;
}
