// Whether a directory unpacked earlier for reuse can serve this start: the
// check every reusing start makes instead of unpacking.
#pragma once
#include <stddef.h>

enum class DirCheck {
  complete,  // held in run_state.run_dir_hold
  broken,    // opened and found wanting
  missing,   // nothing of that name
  busy,      // could not be opened: in a rename or removal, or not ours to open
};

// Opens `dir` as this process's hold on it (no delete sharing, as
// run_dir_hold.h) and checks, through that handle and a lookup of each
// directory and file of the payload: a directory and no link or junction,
// owned by the process's user, holding the marker with this payload's digest and
// every file of the manifest with its size. Only a complete directory stays
// held. The lookups run on a thread per processor, up to four.
DirCheck hold_if_complete(const wchar_t* dir);
// The same for a directory that this start has just unpacked and renamed
// into place: everything but the files, which it wrote itself into a
// directory no one else could write to.
DirCheck hold_own_unpacking(const wchar_t* dir);

// Which file system object a check opened: volume and file index.
struct CheckedId {
  unsigned long volume;
  unsigned long long index;
  bool known;
};
// The object that the last hold_if_complete or hold_own_unpacking found
// broken; not known when there was none or it could not be asked.
CheckedId last_broken_dir();
// The same for an open handle.
CheckedId id_of(void* handle);
// Both known, and the same object.
bool same_object(CheckedId a, CheckedId b);

// Whether the directory that the last check found complete holds a marker
// naming the very path it was checked at, unit for unit: the path it was
// published at. Only a start that knew the path for certain publishes.
bool last_complete_was_published_there();

// Whether that marker says every file was on the disk before it was
// written (reuse_marker.h). A directory whose marker does not may hold
// files zero-filled at their size after a power cut: its contents are
// checked before it is trusted.
bool last_complete_is_durable();

// The main library's record name from the manifest, copied into `name`.
void manifest_main_library(wchar_t* name, size_t capacity);
