// Candidate search for an embedded payload.
#include "packer/payload/payload_locate.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "formats/payload_format.h"

std::optional<PayloadLocation> locate_payload(const uint8_t* data, size_t size) {
  const size_t header = payload_format::header_size;
  if (size >= header && std::memcmp(data, payload_format::header, header) == 0) {
    return PayloadLocation{0, PayloadExtent::whole_input};
  }
  static constexpr uint8_t signature[] = {'V', 'Q', 'Z', 0x28, 0xB5, 0x2F, 0xFD};
  static_assert(sizeof signature == payload_format::header_size + 4);
  std::optional<PayloadLocation> best;
  uint64_t best_files = 0;
  const uint8_t* end = data + size;
  for (const uint8_t* at = data;; ++at) {
    at = std::search(at, end, std::begin(signature), std::end(signature));
    if (at == end) break;
    const PayloadLocation here{static_cast<uint64_t>(at - data), PayloadExtent::prefix};
    // The payload's end is unknown here, so the reader gets everything up to the end of the file
    // and finds the trailer itself. The visitor ignores the records; only the check matters.
    const PayloadCheck check =
        read_payload(at, static_cast<size_t>(end - at), here.extent, [](const PayloadRecord&) {});
    if (check.ok()) return here;
    // Strictly more files are needed to replace the best, so the earliest candidate wins a tie,
    // and the first is kept even with no complete file.
    if (!best || check.files > best_files) best = here, best_files = check.files;
  }
  return best;
}
