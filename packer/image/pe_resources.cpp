// The resource tree is three levels of directories (type, name, language)
// whose offsets count from the tree's start; its data entries give image
// addresses. Version resources are nested blocks: length, value length,
// type, UTF-16 key, padding to 4, value, children, each on a 4-byte boundary.
#include "packer/image/pe_resources.h"

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "packer/common/le_bytes.h"
#include "packer/common/utf.h"

namespace {

constexpr uint32_t high_bit = 0x80000000u;

struct DirectoryEntry {
  uint32_t name;    // an id, or with the high bit an offset of a name
  uint32_t target;  // a data entry, or with the high bit a subdirectory
};

std::vector<DirectoryEntry> directory_entries(const LeReader& bytes, uint64_t tree, uint32_t at) {
  const uint64_t count = uint64_t{bytes.u16(tree + at + 12)} + bytes.u16(tree + at + 14);
  std::vector<DirectoryEntry> entries;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = tree + at + 16 + 8 * i;
    entries.push_back({bytes.u32(entry), bytes.u32(entry + 4)});
  }
  return entries;
}

uint32_t subdirectory(const DirectoryEntry& entry) {
  if (!(entry.target & high_bit)) throw std::runtime_error("resource tree ends too early");
  return entry.target & ~high_bit;
}

uint64_t align4(uint64_t at) { return (at + 3) & ~uint64_t{3}; }

// A UTF-16 text up to its terminator or `end`, whichever comes first.
std::u16string wide_text(const LeReader& bytes, uint64_t at, uint64_t end) {
  std::u16string text;
  for (; at + 2 <= end; at += 2) {
    const char16_t unit = static_cast<char16_t>(bytes.u16(at));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

struct Block {
  std::u16string key;
  uint64_t value_at, children_at, end;
  uint32_t value_length, type;
};

Block read_block(const LeReader& bytes, uint64_t at, uint64_t limit) {
  Block block;
  const uint64_t length = bytes.u16(at);
  if (length < 6 || at + length > limit) throw std::runtime_error("damaged version resource");
  block.end = at + length;
  block.value_length = bytes.u16(at + 2);
  block.type = bytes.u16(at + 4);
  block.key = wide_text(bytes, at + 6, block.end);
  block.value_at = align4(at + 6 + 2 * (block.key.size() + 1));
  // Text values count their length in UTF-16 units, binary ones in bytes.
  const uint64_t value_bytes = block.type == 1 ? 2 * uint64_t{block.value_length} : block.value_length;
  block.children_at = std::min(align4(block.value_at + value_bytes), block.end);
  return block;
}

void for_each_child(const LeReader& bytes, const Block& parent,
                    const std::function<void(const Block&)>& visit) {
  for (uint64_t at = parent.children_at; at + 6 <= parent.end;) {
    const Block child = read_block(bytes, at, parent.end);
    visit(child);
    at = align4(child.end);
  }
}

}  // namespace

std::vector<PeResource> read_pe_resources(const uint8_t* image, size_t size, const PeFacts& facts,
                                          uint16_t type) {
  std::vector<PeResource> found;
  if (facts.resource_rva == 0 || facts.resource_bytes == 0) return found;
  const LeReader bytes(image, size, "resource directory");
  const uint64_t tree = pe_file_offset(facts, facts.resource_rva);
  for (const DirectoryEntry& by_type : directory_entries(bytes, tree, 0)) {
    if ((by_type.name & high_bit) || by_type.name != type) continue;
    for (const DirectoryEntry& by_name : directory_entries(bytes, tree, subdirectory(by_type))) {
      // Only the first language is read: a crafted tree could otherwise
      // make the walk quadratic in its entry counts.
      const uint32_t languages = subdirectory(by_name);
      if (bytes.u16(tree + languages + 12) + bytes.u16(tree + languages + 14) == 0) continue;
      const uint32_t first_language = bytes.u32(tree + languages + 16 + 4);
      if (first_language & high_bit) continue;
      const uint64_t data_entry = tree + first_language;
      const uint64_t at = pe_file_offset(facts, bytes.u32(data_entry));
      const uint32_t length = bytes.u32(data_entry + 4);
      const uint8_t* data = bytes.span(at, length);
      PeResource resource;
      if (!(by_name.name & high_bit)) resource.id = static_cast<uint16_t>(by_name.name);
      resource.data.assign(data, data + length);
      found.push_back(std::move(resource));
    }
  }
  return found;
}

VersionTexts read_version_texts(const std::vector<uint8_t>& resource) {
  VersionTexts texts;
  const LeReader bytes(resource.data(), resource.size(), "version resource");
  const Block root = read_block(bytes, 0, resource.size());
  if (root.value_length >= 52 && bytes.u32(root.value_at) == 0xFEEF04BD) {
    const uint32_t ms = bytes.u32(root.value_at + 8), ls = bytes.u32(root.value_at + 12);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    texts.file_version = text;
  }
  bool table_read = false;
  for_each_child(bytes, root, [&](const Block& info) {
    if (info.key != u"StringFileInfo") return;
    for_each_child(bytes, info, [&](const Block& table) {
      if (table_read) return;
      table_read = true;
      for_each_child(bytes, table, [&](const Block& entry) {
        const std::string value = utf16_to_utf8(wide_text(bytes, entry.value_at, entry.end));
        if (value.empty()) return;
        if (entry.key == u"CompanyName") texts.company = value;
        else if (entry.key == u"ProductName") texts.product = value;
        else if (entry.key == u"FileDescription") texts.description = value;
        else if (entry.key == u"InternalName") texts.internal_name = value;
        else if (entry.key == u"OriginalFilename") texts.original_filename = value;
      });
    });
  });
  return texts;
}
