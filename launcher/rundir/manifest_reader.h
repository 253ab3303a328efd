// Reading the manifest a reusing launcher carries (formats/manifest_format.h):
// the launcher's own read-only data, walked in place and never copied.
#pragma once
#include <stddef.h>
#include <stdint.h>

// One file of a directory's group.
struct ManifestFile {
  const unsigned char* name;  // UTF-16LE units, in place
  uint16_t length;
  uint64_t size;
  uint64_t digest;  // XXH64, seed 0
};

struct ManifestCursor {
  const unsigned char* at;
  uint64_t take(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    at += bytes;
    return value;
  }
  // A name's units stay where they are; `units` points at them.
  const unsigned char* take_text(uint16_t* length);
  ManifestFile take_file();
};

// Appends `length` UTF-16LE units to the terminated `path` (path_capacity).
void append_units(wchar_t* path, const unsigned char* units, uint16_t length);

// The size and stored XXH64 of the file the record `name` (as the payload
// names it: its directory, a backslash, its file name) is in the manifest
// with; false when the manifest has no such file.
bool manifest_file_facts(const wchar_t* name, uint64_t* size, uint64_t* digest);

// Calls `visit` for each file of the manifest with its path below `dir`
// (built in `path`, path_capacity units) until a call returns false;
// false then, true when every call returned true.
using ManifestVisit = bool (*)(const wchar_t* path, const ManifestFile& file, void* context);
bool each_manifest_file(const wchar_t* dir, wchar_t* path, ManifestVisit visit, void* context);
