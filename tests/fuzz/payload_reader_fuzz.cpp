// libFuzzer target for the packer's payload reader, the code `qorvel-pack
// list` runs over files it has never seen: the input is taken both as a whole
// payload file and as an executable image searched for an embedded payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "packer/payload/payload_locate.h"
#include "packer/payload/payload_reader.h"

namespace {

// A sound result must agree with itself; anything else is a reader fault
// that the sanitizers would not see.
void check_consistent(const PayloadCheck& check, uint64_t visited, size_t size) {
  if (!check.ok()) return;
  if (visited != check.files || check.files == 0) std::abort();
  if (check.payload_size == 0 || check.payload_size > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t visited = 0;
  const auto count = [&](const PayloadRecord& record) {
    if (record.index != visited) std::abort();
    ++visited;
  };
  check_consistent(read_payload(data, size, PayloadExtent::whole_input, count), visited, size);

  if (const auto where = locate_payload(data, size)) {
    if (where->offset > size) std::abort();
    visited = 0;
    const PayloadCheck check =
        read_payload(data + where->offset, size - where->offset, where->extent, count);
    check_consistent(check, visited, size - where->offset);
  }
  return 0;
}
