// The marker a reused directory holds (formats/manifest_format.h): written
// last into an unpacking, it says the directory is complete, for which
// payload, at which path it was published, and whether its files are known
// to be on the disk.
#pragma once

struct MarkerFacts {
  bool matches;          // names this launcher's payload
  bool published_there;  // names the very path it was read at
  bool durable;          // every file was flushed before it was written
};

// Reads the marker in `dir`. A marker of the digest alone, or of the
// digest and a path, as earlier launchers wrote them after flushing every
// file, is durable.
MarkerFacts read_marker(const wchar_t* dir);
// The same for the payload of `digest` (digest_length hexadecimal digits,
// terminated): another version's directory. Every marker of these shapes
// is of content version 1 (formats/manifest_format.h).
MarkerFacts read_marker_of(const wchar_t* dir, const wchar_t* digest);

// Writes the marker into `dir`, which is to be published at `published_at`,
// as the last file of an unpacking: not durable, and not flushed itself.
// False when it cannot be written completely.
bool write_pending_marker(const wchar_t* dir, const wchar_t* published_at);

// Once every file of `dir` is on the disk: a durable marker naming
// `published_at` is written under a name of this process's own, flushed,
// and renamed over the marker, so a power cut or a reader at any moment
// finds the old marker or the new one whole. False when that fails (a
// reader of an earlier launcher holds the marker): it stays as it was.
bool mark_durable(const wchar_t* dir, const wchar_t* published_at);
