// The manifest's files and directories by their path below the run
// directory, for an update that keeps what it finds unchanged: looked up once
// per record and once per entry of the previous version's directory, which
// a walk through the manifest for each would make quadratic.
#pragma once
#include <stdint.h>

struct IndexedEntry {
  uint64_t key;               // hash of the folded path; 0 marks a free place
  const unsigned char* name;  // the path's last component, UTF-16LE, in the manifest
  uint16_t length;
  bool is_dir;
  uint64_t size;    // files only
  uint64_t digest;  // XXH64, seed 0; files only
};

// Builds the index of the launcher's manifest, once; false when its table
// cannot be allocated.
bool build_manifest_index();

// The entry for `path` (relative to the run directory, components separated
// by backslashes, the directory itself empty), compared as the file system
// compares names: ASCII letters without regard to case. Null when the
// manifest has no such file or directory.
const IndexedEntry* find_in_manifest(const wchar_t* path);

// The content version the manifest carries behind its end: what the packer
// means a file's bytes to be (formats/manifest_format.h).
uint16_t manifest_content_version();
