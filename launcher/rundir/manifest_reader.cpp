/*
 * Decodes the manifest in the launcher's data through a cursor that only moves forward, so fields
 * must be taken in their stored order. The walk passes the main library's name, then one group per
 * directory: its name, a file count and the file records, until the end marker stands where a
 * directory name would. Looking up a single file is a linear search on that walk, ended by its
 * callback at the first match.
 */
#include "launcher/rundir/manifest_reader.h"
#include "formats/app_settings.h"
#include "formats/manifest_format.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"


const unsigned char* ManifestCursor::take_text(uint16_t* length) {
  *length = static_cast<uint16_t>(take(2));
  const unsigned char* units = at;
  // The end marker is a length with no units behind it, so the cursor stays just past it.
  if (*length != manifest_format::manifest_end) at += 2 * static_cast<size_t>(*length);
  return units;
}

ManifestFile ManifestCursor::take_file() {
  ManifestFile file;
  file.name = take_text(&file.length);
  file.size = take(8);
  file.digest = take(8);
  return file;
}

void append_units(wchar_t* path, const unsigned char* units, uint16_t length) {
  wchar_t unit[2] = {0, 0};
  for (uint16_t i = 0; i < length; ++i) {
    unit[0] = static_cast<wchar_t>(units[2 * i] | units[2 * i + 1] << 8);
    rt::append_bounded(path, unit, path_capacity);
  }
}

namespace {

struct FactsSearch {
  const wchar_t* name;
  const ManifestFile* found;
  ManifestFile file;
};

// Walked from an empty directory, a path is a backslash and the record's
// name.
bool stop_at_name(const wchar_t* path, const ManifestFile& file, void* context) {
  FactsSearch* search = static_cast<FactsSearch*>(context);
  // Steps over the leading backslash; the comparison is exact, case included.
  if (rt::wcscmp(path + 1, search->name) != 0) return true;
  // Copied, since file belongs to the walk and is gone once that returns.
  search->file = file;
  search->found = &search->file;
  return false;
}

}  // namespace

bool manifest_file_facts(const wchar_t* name, uint64_t* size, uint64_t* digest) {
  static PathBuffer path;
  FactsSearch search = {name, nullptr, {}};
  each_manifest_file(L"", path, stop_at_name, &search);
  if (!search.found) return false;
  *size = search.file.size;
  *digest = search.file.digest;
  return true;
}

bool each_manifest_file(const wchar_t* dir, wchar_t* path, ManifestVisit visit, void* context) {
  ManifestCursor cursor = {qorvel_app_manifest};
  uint16_t length = 0;
  cursor.take_text(&length);  // the main library's name
  for (;;) {
    const unsigned char* sub = cursor.take_text(&length);
    if (length == manifest_format::manifest_end) return true;
    rt::copy_bounded(path, dir, path_capacity);
    // An empty name is the group of files directly in dir.
    if (length) {
      rt::append_bounded(path, L"\\", path_capacity);
      append_units(path, sub, length);
    }
    const size_t base = rt::wcslen(path);
    const uint32_t count = static_cast<uint32_t>(cursor.take(4));
    for (uint32_t i = 0; i < count; ++i) {
      const ManifestFile file = cursor.take_file();
      // Cuts the previous file's name off again, keeping the directory part for this one.
      path[base] = 0;
      rt::append_bounded(path, L"\\", path_capacity);
      append_units(path, file.name, file.length);
      if (!visit(path, file, context)) return false;
    }
  }
}
