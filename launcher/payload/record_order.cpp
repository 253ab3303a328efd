// The rule that keeps overlapped extraction's result that of writing the
// records in order: records whose names might meet on disk are ordered.
#include "launcher/payload/record_order.h"
#include <windows.h>

namespace {

wchar_t separator_folded(wchar_t unit) { return unit == L'/' ? L'\\' : unit; }

// The file system ignores letter case; CompareStringOrdinal's ignore-case
// mapping is the simple upper-case one it uses.
bool same_ignoring_case(wchar_t a, wchar_t b) {
  a = separator_folded(a);
  b = separator_folded(b);
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    if (a >= L'a' && a <= L'z') a -= 32;
    if (b >= L'a' && b <= L'z') b -= 32;
    return a == b;
  }
  return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool may_alias_another_name(const wchar_t* name) {
  for (const wchar_t* p = name; *p; ++p) {
    if (*p == L'~' || *p == L':') return true;
    const wchar_t next = separator_folded(p[1]);
    if ((*p == L'.' || *p == L' ') && (next == 0 || next == L'\\')) return true;
  }
  return false;
}

bool records_conflict(const wchar_t* a, const wchar_t* b) {
  return may_alias_another_name(a) || may_alias_another_name(b) || paths_meet(a, b);
}

bool paths_meet(const wchar_t* a, const wchar_t* b) {
  // Walk the common part, ignoring case; remember whether the directories
  // passed so far are spelled exactly alike.
  bool spelled_alike = true;
  bool spelled_alike_to_separator = true;
  size_t i = 0;
  for (; a[i] && b[i] && same_ignoring_case(a[i], b[i]); ++i) {
    if (a[i] != b[i] && separator_folded(a[i]) != separator_folded(b[i])) spelled_alike = false;
    if (separator_folded(a[i]) == L'\\') spelled_alike_to_separator = spelled_alike;
  }
  if (!a[i] && !b[i]) return true;  // the same file
  if ((!a[i] && separator_folded(b[i]) == L'\\') || (!b[i] && separator_folded(a[i]) == L'\\'))
    return true;  // one's file is a directory of the other
  return !spelled_alike_to_separator;
}
