// Layout of the embedded payload, shared by the launcher and the packer so
// that the two can never disagree about it.
//
//   "VQZ" | one zstd frame holding the record stream | zero gap | u64 LE trailer
//
// The trailer holds its own offset (3 + frame + gap) and sits on a multiple
// of 8. Records: name as UTF-16LE units plus a 0 unit, u64 LE size, data.
// A record with an empty name (two zero bytes) ends the stream; the first
// record is the main library.
#pragma once
#include <stdint.h>

namespace payload_format {

constexpr unsigned char header[3] = {'V', 'Q', 'Z'};
constexpr uint64_t header_size = 3;
constexpr uint64_t trailer_size = 8;
constexpr uint64_t trailer_alignment = 8;

// Name capacity in UTF-16 units including the terminator.
constexpr uint32_t name_capacity = 1024;
constexpr uint32_t max_name_units = name_capacity - 1;

// The decoder runs with zstd's default window limit: (1 << 27) + 1 bytes.
constexpr unsigned max_window_log = 27;

// Bytes the stream reader decodes at a time: the largest zstd block.
constexpr uint32_t output_window_size = 131072;

// A first record whose name ends with this suffix is the stock starter
// library of a packed program: the program is the record of the same name
// without the suffix, and it gets the command line exactly as typed.
constexpr char program_starter_suffix[] = ".qorvel-start.dll";

}  // namespace payload_format
