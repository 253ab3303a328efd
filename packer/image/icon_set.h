// The launcher's seven icon images and the icon group that lists them.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// Ascending; the group lists them in this order with image ids 1 to 7.
inline constexpr std::array<uint32_t, 7> icon_sizes = {16, 24, 32, 48, 64, 128, 256};

// One PNG (RGBA, 8 bits per channel) per size in icon_sizes: the built-in
// icon, or made from `icon`, a square PNG of at least 256x256 pixels
// (scaled down) or an .ico holding all seven sizes. Throws PackError naming
// the file for anything else.
std::vector<std::vector<uint8_t>> icon_pngs(const std::optional<std::filesystem::path>& icon);

// The group directory (the resource form of an .ico header): type 1 and
// one 14-byte entry per image with its size (256 written as 0), colour
// count 0, planes 0, 32 bits per pixel, byte count and image id.
std::vector<uint8_t> icon_group(const std::vector<std::vector<uint8_t>>& pngs);
