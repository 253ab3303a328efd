// PNG in and out through libpng: any PNG libpng reads becomes 8-bit RGBA,
// and RGBA is written as colour type 6 with 8 bits per channel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "packer/image/rgba_image.h"

bool is_png(const uint8_t* data, size_t size);

// Width and height beyond this are refused before anything is allocated.
inline constexpr uint32_t max_png_side = 8192;

// Throws PackError naming `file` (where the bytes came from) when the data
// cannot be decoded or the picture is larger than max_png_side.
RgbaImage decode_png(const uint8_t* data, size_t size, const std::filesystem::path& file);

// The same image always gives the same bytes: fixed compression settings
// and no time or text chunks.
std::vector<uint8_t> encode_png(const RgbaImage& image);
