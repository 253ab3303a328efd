// An open-addressing table, sized once to at least twice the manifest's
// entries, over 64-bit hashes of the folded paths. A hit is confirmed on the
// path's last component only: two paths of one payload with the same last
// component and the same 64-bit hash are not to be met in practice.
#include "launcher/rundir/manifest_index.h"
#include "formats/app_settings.h"
#include "formats/manifest_format.h"
#include "launcher/paths/path_buffer.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/manifest_reader.h"
#include <windows.h>

namespace {

IndexedEntry* table;
size_t table_mask;
uint16_t content_version;

wchar_t folded(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? unit - 32 : unit; }

// FNV-1a over the folded units, never 0 (0 marks a free place).
uint64_t hash_path(const wchar_t* path) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (; *path; ++path) {
    hash ^= static_cast<uint16_t>(folded(*path));
    hash *= 0x100000001b3ull;
  }
  return hash ? hash : 1;
}

const wchar_t* last_component(const wchar_t* path) {
  const wchar_t* last = path;
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\') last = p + 1;
  return last;
}

bool same_component(const IndexedEntry& entry, const wchar_t* component) {
  uint16_t i = 0;
  for (; i < entry.length && component[i]; ++i) {
    const wchar_t unit = static_cast<wchar_t>(entry.name[2 * i] | entry.name[2 * i + 1] << 8);
    if (folded(unit) != folded(component[i])) return false;
  }
  return i == entry.length && !component[i];
}

void insert(const wchar_t* path, const IndexedEntry& entry) {
  const uint64_t key = hash_path(path);
  size_t at = static_cast<size_t>(key) & table_mask;
  while (table[at].key) at = (at + 1) & table_mask;
  table[at] = entry;
  table[at].key = key;
}

// Counts the entries, then fills the table, in one shape of walk: the
// directories' groups, each with its files.
template <typename Visit>
const unsigned char* walk(Visit visit) {
  static PathBuffer path;
  ManifestCursor cursor = {qorvel_app_manifest};
  uint16_t length = 0;
  cursor.take_text(&length);  // the main library's name
  for (;;) {
    const unsigned char* dir = cursor.take_text(&length);
    if (length == manifest_format::manifest_end) return cursor.at;
    path[0] = 0;
    append_units(path, dir, length);
    const uint16_t dir_length = length;
    // The directory itself (the run directory has no entry: it is never
    // looked up).
    if (dir_length) {
      const unsigned char* last = dir;
      for (uint16_t i = 0; i < dir_length; ++i)
        if (dir[2 * i] == '\\' && dir[2 * i + 1] == 0) last = dir + 2 * (i + 1);
      const uint16_t last_length = static_cast<uint16_t>(dir_length - (last - dir) / 2);
      visit(path, IndexedEntry{0, last, last_length, true, 0, 0});
    }
    const size_t base = rt::wcslen(path);
    const uint32_t count = static_cast<uint32_t>(cursor.take(4));
    for (uint32_t i = 0; i < count; ++i) {
      const ManifestFile file = cursor.take_file();
      path[base] = 0;
      if (base) rt::append_bounded(path, L"\\", path_capacity);
      append_units(path, file.name, file.length);
      visit(path, IndexedEntry{0, file.name, file.length, false, file.size, file.digest});
    }
  }
}

}  // namespace

bool build_manifest_index() {
  if (table) return true;
  size_t entries = 0;
  const unsigned char* end = walk([&](const wchar_t*, const IndexedEntry&) { ++entries; });
  // Behind the end: the content version, 1 where a manifest carries none.
  ManifestCursor behind = {end};
  content_version = static_cast<uint16_t>(behind.take(2));
  size_t capacity = 16;
  while (capacity < 2 * entries) capacity *= 2;
  table = static_cast<IndexedEntry*>(rt::calloc(capacity, sizeof(IndexedEntry)));
  if (!table) return false;
  table_mask = capacity - 1;
  walk([](const wchar_t* path, const IndexedEntry& entry) { insert(path, entry); });
  return true;
}

const IndexedEntry* find_in_manifest(const wchar_t* path) {
  if (!table) return nullptr;
  const uint64_t key = hash_path(path);
  const wchar_t* component = last_component(path);
  for (size_t at = static_cast<size_t>(key) & table_mask; table[at].key;
       at = (at + 1) & table_mask) {
    if (table[at].key == key && same_component(table[at], component)) return &table[at];
  }
  return nullptr;
}

uint16_t manifest_content_version() { return content_version; }
