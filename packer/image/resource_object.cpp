// COFF writer for the .rsrc section, in the layout resource compilers use:
// directories level by level, then the data entries, then the data.
#include "packer/image/resource_object.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "packer/common/le_bytes.h"
#include "packer/common/output_file.h"
#include "packer/image/pe_image.h"

namespace {

// Initialised data, 4-byte alignment, readable.
constexpr uint32_t rsrc_characteristics = 0x40300040;
constexpr uint16_t rel_amd64_addr32nb = 3;
constexpr uint8_t storage_class_static = 3;
constexpr uint32_t subdirectory_flag = 0x80000000;
constexpr uint16_t neutral_language = 0;
constexpr size_t coff_header_size = 20, section_header_size = 40;
constexpr size_t directory_size = 16, directory_entry_size = 8, data_entry_size = 16;

void directory_header(LeWriter& out, uint16_t id_entries) {
  out.u32(0);  // characteristics
  out.u32(0);  // time stamp: none, for reproducible images
  out.u16(0);  // major and minor version
  out.u16(0);
  out.u16(0);  // named entries
  out.u16(id_entries);
}

}  // namespace

std::vector<uint8_t> resource_object(std::vector<Resource> resources) {
  std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    return a.type != b.type ? a.type < b.type : a.id < b.id;
  });
  std::map<uint16_t, std::vector<const Resource*>> by_type;
  for (size_t i = 0; i < resources.size(); ++i) {
    if (i > 0 && resources[i].type == resources[i - 1].type && resources[i].id == resources[i - 1].id) {
      throw std::logic_error("two resources with the same type and id");
    }
    by_type[resources[i].type].push_back(&resources[i]);
  }

  // Offsets within the section, level by level.
  const size_t count = resources.size();
  const size_t type_dirs = directory_size + directory_entry_size * by_type.size();
  size_t language_dirs = type_dirs;
  for (const auto& [type, list] : by_type) language_dirs += directory_size + directory_entry_size * list.size();
  const size_t data_entries = language_dirs + (directory_size + directory_entry_size) * count;
  const size_t data_start = data_entries + data_entry_size * count;

  LeWriter section;
  directory_header(section, static_cast<uint16_t>(by_type.size()));
  size_t next_type_dir = type_dirs;
  for (const auto& [type, list] : by_type) {
    section.u32(type);
    section.u32(subdirectory_flag | static_cast<uint32_t>(next_type_dir));
    next_type_dir += directory_size + directory_entry_size * list.size();
  }
  size_t index = 0;
  for (const auto& [type, list] : by_type) {
    directory_header(section, static_cast<uint16_t>(list.size()));
    for (const Resource* resource : list) {
      section.u32(resource->id);
      section.u32(subdirectory_flag |
                  static_cast<uint32_t>(language_dirs + (directory_size + directory_entry_size) * index++));
    }
  }
  for (size_t i = 0; i < count; ++i) {
    directory_header(section, 1);
    section.u32(neutral_language);
    section.u32(static_cast<uint32_t>(data_entries + data_entry_size * i));
  }
  // Data entries in the order of the tree, which is the sorted order.
  std::vector<uint32_t> relocations;
  size_t data_at = data_start;
  for (const Resource& resource : resources) {
    data_at = (data_at + 7) / 8 * 8;
    relocations.push_back(static_cast<uint32_t>(section.size()));
    section.u32(static_cast<uint32_t>(data_at));  // made an address by the linker
    section.u32(static_cast<uint32_t>(resource.data.size()));
    section.u32(0);  // code page
    section.u32(0);
    data_at += resource.data.size();
  }
  for (const Resource& resource : resources) {
    section.align(8);
    section.append(resource.data);
  }
  section.align(4);

  const size_t raw_data = coff_header_size + section_header_size;
  const size_t relocation_table = raw_data + section.size();
  const size_t symbol_table = relocation_table + 10 * relocations.size();
  if (symbol_table > UINT32_MAX || relocations.size() > UINT16_MAX) {
    throw std::length_error("resources too large for one COFF section");
  }

  LeWriter out;
  out.u16(pe_machine_amd64);
  out.u16(1);  // sections
  out.u32(0);  // time stamp
  out.u32(static_cast<uint32_t>(symbol_table));
  out.u32(1);  // symbols
  out.u16(0);  // optional header size
  out.u16(0);  // characteristics
  out.append(std::string_view(".rsrc\0\0\0", 8));
  out.u32(0);  // virtual size
  out.u32(0);  // virtual address
  out.u32(static_cast<uint32_t>(section.size()));
  out.u32(static_cast<uint32_t>(raw_data));
  out.u32(static_cast<uint32_t>(relocation_table));
  out.u32(0);  // line numbers
  out.u16(static_cast<uint16_t>(relocations.size()));
  out.u16(0);
  out.u32(rsrc_characteristics);
  out.append(section.bytes());
  for (const uint32_t at : relocations) {
    out.u32(at);
    out.u32(0);  // the section symbol
    out.u16(rel_amd64_addr32nb);
  }
  out.append(std::string_view(".rsrc\0\0\0", 8));
  out.u32(0);  // value
  out.u16(1);  // section number
  out.u16(0);  // type
  out.u8(storage_class_static);
  out.u8(0);   // auxiliary records
  out.u32(4);  // string table: its size field alone
  return std::move(out.bytes());
}

void write_resource_object(const std::vector<Resource>& resources, const std::filesystem::path& output) {
  const std::vector<uint8_t> bytes = resource_object(resources);
  OutputFile out(output);
  out.write(bytes.data(), bytes.size());
  out.commit();
}
