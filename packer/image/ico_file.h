// Reading the images of an .ico file: PNG entries and the classic bitmap
// entries (1, 4, 8, 24 and 32 bits per pixel, with their transparency mask).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "packer/image/rgba_image.h"

bool is_ico(const uint8_t* data, size_t size);

// The square images of the given sizes, by size. Where the file holds a
// size more than once, the entry with the most bits per pixel is taken.
// Throws PackError naming `file` for a size that is missing and for an
// entry that cannot be read.
std::map<uint32_t, RgbaImage> read_ico_images(const uint8_t* data, size_t size,
                                              const std::vector<uint32_t>& wanted,
                                              const std::filesystem::path& file);
