// Minimal bounds-checked PE32+ header and import-directory reader.
#include "packer/image/pe_image.h"

#include <algorithm>
#include <stdexcept>

#include "packer/common/le_bytes.h"

namespace {

// Turns the headers of a PE32+ file into a PeFacts. read_pe_facts checks the signatures and the
// 64-bit magic, copies header fields by fixed offsets, then collects the section table and finally
// the imported DLL names. Imports are given as addresses relative to the image base, so
// pe_file_offset translates them through facts.sections; the section table must therefore be
// filled before the import directory is walked.
constexpr uint32_t export_directory = 0;
constexpr uint32_t import_directory = 1;
constexpr uint32_t resource_directory = 2;
constexpr uint32_t relocation_directory = 5;

}  // namespace

uint64_t pe_file_offset(const PeFacts& facts, uint32_t rva) {
  for (const PeSection& s : facts.sections) {
    // The larger size decides whether the address belongs to this section, since either size may
    // exceed the other.
    const uint32_t extent = std::max(s.virtual_size, s.raw_size);
    if (rva >= s.virtual_address && rva - s.virtual_address < extent) {
      // Memory beyond the raw data has no bytes in the file. With address 0x1000, virtual size
      // 0x500, raw size 0x200 and raw offset 0x400, 0x1100 gives 0x500 but 0x1300 throws.
      if (rva - s.virtual_address >= s.raw_size) break;
      return uint64_t{s.raw_offset} + (rva - s.virtual_address);
    }
  }
  throw std::runtime_error("address outside the image's sections");
}

PeFacts read_pe_facts(const uint8_t* data, size_t size) {
  const LeReader bytes(data, size, "PE image");
  if (bytes.u16(0) != 0x5A4D) throw std::runtime_error("not a PE image (no MZ header)");
  const uint64_t pe = bytes.u32(0x3C);
  if (bytes.u32(pe) != 0x00004550) throw std::runtime_error("not a PE image (no PE signature)");
  const uint32_t section_count = bytes.u16(pe + 6);
  // The optional header follows the 4-byte signature and the 20-byte COFF header.
  const uint64_t optional = pe + 24;
  const uint64_t section_table = optional + bytes.u16(pe + 20);
  if (bytes.u16(optional) != 0x20B) throw std::runtime_error("not a 64-bit (PE32+) image");

  PeFacts facts;
  facts.machine = static_cast<uint16_t>(bytes.u16(pe + 4));
  facts.time_date_stamp = bytes.u32(pe + 8);
  facts.file_characteristics = static_cast<uint16_t>(bytes.u16(pe + 22));
  facts.entry_point = bytes.u32(optional + 16);
  facts.os_major = static_cast<uint16_t>(bytes.u16(optional + 40));
  facts.os_minor = static_cast<uint16_t>(bytes.u16(optional + 42));
  facts.subsystem_major = static_cast<uint16_t>(bytes.u16(optional + 48));
  facts.subsystem_minor = static_cast<uint16_t>(bytes.u16(optional + 50));
  facts.subsystem = static_cast<uint16_t>(bytes.u16(optional + 68));
  facts.dll_characteristics = static_cast<uint16_t>(bytes.u16(optional + 70));
  facts.stack_reserve = bytes.u64(optional + 72);
  facts.stack_commit = bytes.u64(optional + 80);
  facts.heap_reserve = bytes.u64(optional + 88);
  facts.heap_commit = bytes.u64(optional + 96);
  const uint32_t directory_count = bytes.u32(optional + 108);
  auto directory = [&](uint32_t index, uint32_t field) {
    // A directory past the declared count reads as 0, the same as an empty one. Field 0 is its
    // address, 4 its size.
    return index < directory_count ? bytes.u32(optional + 112 + 8 * index + field) : 0;
  };
  facts.export_bytes = directory(export_directory, 4);
  facts.relocation_bytes = directory(relocation_directory, 4);
  facts.resource_rva = directory(resource_directory, 0);
  facts.resource_bytes = directory(resource_directory, 4);

  for (uint32_t i = 0; i < section_count; ++i) {
    const uint64_t at = section_table + 40 * uint64_t{i};
    // PeSection's order differs from the header's, which stores virtual size before address and
    // raw size before offset.
    facts.sections.push_back({bytes.u32(at + 12), bytes.u32(at + 8), bytes.u32(at + 20),
                        bytes.u32(at + 16)});
  }
  const uint32_t imports_rva = directory(import_directory, 0);
  if (imports_rva == 0) return facts;
  uint64_t descriptor = pe_file_offset(facts, imports_rva);
  while (true) {
    const uint32_t name_rva = bytes.u32(descriptor + 12);
    // The list ends at a descriptor whose name and both thunk table addresses are zero.
    if (name_rva == 0 && bytes.u32(descriptor) == 0 && bytes.u32(descriptor + 16) == 0) break;
    if (facts.imports.size() == 1024) throw std::runtime_error("too many imported DLLs");
    facts.imports.push_back(bytes.c_string(pe_file_offset(facts, name_rva), 256));
    descriptor += 20;
  }
  return facts;
}
