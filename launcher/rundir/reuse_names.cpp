/*
 * Takes apart directory names of the form <stem>-<digest> by stepping over one expected piece at a
 * time: each skip returns the position behind its piece or null, so callers chain them and then
 * test for the terminator.
 */
#include "launcher/rundir/reuse_names.h"
#include "formats/manifest_format.h"
#include "launcher/paths/path_buffer.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/leftover_checks.h"

namespace {

bool is_hex_digit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

}  // namespace

// Upper-case digits are refused. A short name ends the loop at its terminator, which is no digit.
const wchar_t* skip_digest(const wchar_t* p) {
  for (int i = 0; i < manifest_format::digest_length; ++i, ++p)
    if (!is_hex_digit(*p)) return nullptr;
  return p;
}

const wchar_t* skip_text(const wchar_t* p, const wchar_t* text) {
  for (; *text; ++p, ++text)
    if (*p != *text) return nullptr;
  return p;
}

bool version_stem(const wchar_t* target, wchar_t* stem) {
  const size_t folder = folder_length(target);
  const wchar_t* own = target + folder;
  const size_t own_length = rt::wcslen(own);
  if (folder == 0 || own_length <= static_cast<size_t>(manifest_format::digest_length) + 1)
    return false;
  rt::copy_bounded(stem, own, path_capacity);
  stem[own_length - manifest_format::digest_length] = 0;  // keeps the "-"
  return true;
}

bool is_other_version_name(const wchar_t* name, const wchar_t* stem, const wchar_t* own) {
  const wchar_t* p = skip_text(name, stem);
  if (p) p = skip_digest(p);
  return p && !*p && rt::wcscmp(name, own) != 0;
}

bool is_version_dir_name(const wchar_t* name, const wchar_t* own, const wchar_t** digest) {
  const size_t length = rt::wcslen(name);
  constexpr size_t tail = manifest_format::digest_length + 1;
  // Measured from the end, as the stem is unknown and may hold a "-" itself. The length test comes
  // first: it keeps length - tail from wrapping below zero and refuses an empty stem.
  if (length <= tail || name[length - tail] != L'-' || rt::wcscmp(name, own) == 0) return false;
  const wchar_t* end = skip_digest(name + length - tail + 1);
  if (!end || *end) return false;
  *digest = name + length - tail + 1;
  return true;
}
