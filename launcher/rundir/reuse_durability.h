// Putting a reused directory on the disk after it is published, so that a
// first start does not wait for the disk before the application runs:
// every file of the payload flushed, then the marker marked durable
// (reuse_marker.h). A power cut or an end from outside before that leaves
// a marker without the mark; the next start checks the contents before it
// trusts the directory (make_durable_now).
#pragma once

// Notes that `dir` (held by this start, its marker pending, naming
// `published_at`) is to be made durable once the application has returned.
void make_durable_after_run(const wchar_t* dir, const wchar_t* published_at);

// Does what make_durable_after_run noted, if anything.
void finish_durability();

// Flushes every file of `dir` and marks it durable, for a directory whose
// files are known to hold what the payload stored. False when a file could
// not be flushed or the marker not replaced: the marker then stays
// pending, for a later start.
bool make_durable_now(const wchar_t* dir, const wchar_t* published_at);
