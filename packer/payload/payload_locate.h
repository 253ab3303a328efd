// Finds the payload in a file given to `list`: either the file is a payload
// or it is an executable with one embedded in its read-only data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "packer/payload/payload_reader.h"

struct PayloadLocation {
  uint64_t offset = 0;  // of the payload within the file
  PayloadExtent extent = PayloadExtent::whole_input;
};

// A file starting with "VQZ" is a payload file. Otherwise every "VQZ"
// followed by the zstd frame magic is a candidate; the first one whose
// frame, gap and trailer check out wins. When none does, the candidate
// that got furthest is returned, so that reading it shows the damage.
// Nothing found at all gives nullopt.
std::optional<PayloadLocation> locate_payload(const uint8_t* data, size_t size);
