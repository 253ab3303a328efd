// Reads and checks a payload without trusting it: every record of the
// stream, the end of the frame, the gap and the trailer. Pure function of
// its input bytes (no files, no globals), so it can be fuzzed directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct PayloadRecord {
  uint64_t index = 0;  // 0 for the main library
  std::u16string name;
  uint64_t size = 0;
  // XXH64 (seed 0) of the record's bytes (packer/payload/content_digest.h).
  uint64_t content_digest = 0;
};

struct PayloadCheck {
  std::string error;  // empty when the payload is sound
  uint64_t files = 0;
  uint64_t file_bytes = 0;     // sum of the record sizes
  uint64_t stream_bytes = 0;   // decompressed record stream, end record included
  uint64_t payload_size = 0;   // header + frame + gap + trailer, once found
  bool ok() const { return error.empty(); }
};

enum class PayloadExtent {
  whole_input,  // the input is exactly one payload: the trailer ends it
  prefix,       // the payload starts the input and anything may follow it
};

using RecordVisitor = std::function<void(const PayloadRecord&)>;
// A piece of the record being decoded (its name and size known), at
// `offset` within its bytes.
using RecordBytesVisitor =
    std::function<void(const PayloadRecord&, uint64_t offset, const uint8_t* bytes, size_t count)>;

// Calls `visit` for each complete record, in order, then returns what it
// found; `bytes`, when given, sees each record's bytes before its visit.
// Memory use is bounded by one decode window and one name; sizes in the
// stream are counted down, never allocated.
PayloadCheck read_payload(const uint8_t* data, size_t size, PayloadExtent extent,
                          const RecordVisitor& visit, const RecordBytesVisitor& bytes = {});
