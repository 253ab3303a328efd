// Reading the resources of a PE image: the directory tree of type, name and
// language, and the version resource's texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packer/image/pe_image.h"

struct PeResource {
  std::optional<uint16_t> id;  // absent for a resource with a string name
  std::vector<uint8_t> data;   // of its first language
};

// The resources of a numeric `type` in directory order (named ones first,
// then by ascending id). Every offset is bounds-checked; a malformed tree
// throws std::runtime_error.
std::vector<PeResource> read_pe_resources(const uint8_t* image, size_t size, const PeFacts& facts,
                                          uint16_t type);

// The texts of a version resource (RT_VERSION): the fixed part's file
// version as "a.b.c.d" and the first string table's entries, in UTF-8.
// Entries that are missing or empty are absent.
struct VersionTexts {
  std::optional<std::string> file_version;
  std::optional<std::string> company, product, description, internal_name, original_filename;
};
VersionTexts read_version_texts(const std::vector<uint8_t>& resource);
