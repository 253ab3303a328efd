// Whether a directory unpacked earlier for reuse can serve this start: the
// check every reusing start makes instead of unpacking.
#pragma once
#include <stddef.h>

// Opens `dir` as this process's hold on it (no delete sharing, as
// run_dir_hold.h) and checks, through that handle and one listing per
// directory of the payload: a directory and no link or junction, owned by
// the process's user, holding the marker with this payload's digest and
// every file of the manifest with its size. True: the hold stays in
// run_state.run_dir_hold. False: nothing is held.
bool hold_if_complete(const wchar_t* dir);

// Writes the marker (payload/manifest_format.h) into `dir`, the last file
// of an unpacking. False when it cannot be written completely.
bool write_marker(const wchar_t* dir);

// The main library's record name from the manifest, copied into `name`.
void manifest_main_library(wchar_t* name, size_t capacity);
