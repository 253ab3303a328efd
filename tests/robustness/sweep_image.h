// A launcher linked once around a placeholder payload, and copies of it that
// carry another payload in the placeholder's place.
#pragma once
#include <string>

// The placeholder starts with these bytes, then its own length as 8 bytes
// little-endian, then zeros. Built by make_placeholder.sh.
constexpr char placeholder_marker[] = "VQZ qorvel sweep placeholder";

struct LauncherImage {
  std::string bytes;
  size_t data_offset = 0;  // file offset of payload_data
  size_t capacity = 0;     // length of payload_data in the linked image
  size_t size_offset = 0;  // file offset of payload_size
};

// Reads the linked launcher and finds payload_data and payload_size in it;
// throws when they are not where the packer's object puts them.
LauncherImage load_launcher_image(const std::wstring& path);

// The image with `payload` as payload_data and its length as payload_size.
std::string image_with_payload(const LauncherImage& image, const std::string& payload);
