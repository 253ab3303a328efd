// The launcher's resources as a COFF object with one .rsrc section, written
// byte by byte so that what the image carries is exactly what we put in:
// language-neutral entries, the version resource unchanged, no time stamps.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

struct Resource {
  uint16_t type;  // RT_ICON, RT_VERSION, ... (numeric types only)
  uint16_t id;
  std::vector<uint8_t> data;
};

// The object file's bytes: the resource tree (type, id, language 0), its
// data entries and the data, each data entry relocated against the section
// so that the linker turns its offset into an address in the image. Throws
// std::logic_error on two resources with the same type and id.
std::vector<uint8_t> resource_object(std::vector<Resource> resources);

// Writes resource_object(resources) to `output`; it appears only when complete.
void write_resource_object(const std::vector<Resource>& resources,
                           const std::filesystem::path& output);
