// Layout of the manifest a launcher built with --reuse carries beside its
// payload, shared by the packer and the launcher: what a start checks a
// reused directory against without decoding the payload. Little-endian.
//
//   u16 length, UTF-16 units: the main library's record name
//   per directory, parents before children, the directory itself first:
//     u16 length (manifest_end ends the manifest), UTF-16 units: the
//       directory relative to the run directory, empty for the directory
//       itself, components separated by backslashes
//     u32 count, then per file in it: u16 length, UTF-16 units, u64 size,
//       u64 XXH64 (seed 0) of its contents
//   u16 manifest_end
//   u16 content version (content_version)
//
// Every directory the payload creates has a group, also one holding only
// directories, so a check lists each of them once.
#pragma once
#include <stdint.h>

namespace manifest_format {

constexpr uint16_t manifest_end = 0xFFFF;

// What a file's stored bytes mean. An update's first start takes unchanged
// files from the previous version's directory only when both mean the same
// by them; a build setting that changes what is written for the same input
// (a transformation of the files as they are unpacked, say) must bump this.
// A directory's marker of today's shapes (launcher/rundir/reuse_marker.cpp)
// is of version 1.
constexpr uint16_t content_version = 1;

// The name of the file written last into a directory being unpacked for
// reuse, holding the payload's digest and the path the directory is
// published at (launcher/rundir/reuse_check.cpp): its presence says the
// unpacking completed. The packer refuses a file of that name beside the main
// library, and the launcher a record that would write it.
constexpr char marker_name[] = ".qorvel-complete";

// Hexadecimal digits of the payload's SHA-256 that name it.
constexpr int digest_length = 16;

}  // namespace manifest_format
