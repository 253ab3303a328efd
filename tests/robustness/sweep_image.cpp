// Patching a payload into a linked launcher.
//
// Why a patched copy is the image a link would give: the packer's object puts
// payload_data (the payload's bytes) and payload_size (a .quad on the next
// multiple of 8) one after the other in .rdata, and the launcher reaches its
// payload through these two symbols only. It reads payload_data[0] up to
// payload_data[payload_size - 1] and never past it. A copy whose first
// payload_size bytes of payload_data and whose payload_size hold another
// payload therefore behaves like a launcher linked around that payload; the
// zeros written behind a shorter payload stand where a link would have put
// the next read-only data, which the launcher does not read either. The
// image's checksum is made anew, as the linker makes it. For a payload as
// long as the placeholder the copy is byte for byte the linked image
// (robustness_test checks that). Linking takes about as long as a run, and
// on the Linux side, while the sweep runs under Wine.
#include "sweep_image.h"
#include <windows.h>
#include <cstring>
#include <stdexcept>
#include "payload_test_support.h"

namespace {

uint64_t le64(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void put_le64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

uint32_t le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(le64(bytes, at) & 0xFFFFFFFF);
}

// The PE checksum: 16-bit words summed with the carries folded back in,
// leaving out the checksum field itself, plus the file's length.
void update_checksum(std::string& bytes) {
  size_t field = le32(bytes, 0x3C) + 4 + 20 + 64;
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    if (i == field || i == field + 2) continue;
    uint32_t word = static_cast<uint8_t>(bytes[i]);
    if (i + 1 < bytes.size()) word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  uint32_t checksum = static_cast<uint32_t>(sum + bytes.size());
  for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<char>(checksum >> (8 * i));
}

}  // namespace

LauncherImage load_launcher_image(const std::wstring& path) {
  LauncherImage image;
  image.bytes = read_file(path);
  const std::string marker(placeholder_marker);
  size_t at = image.bytes.find(marker);
  if (at == std::string::npos || image.bytes.find(marker, at + 1) != std::string::npos)
    throw std::runtime_error("the placeholder payload is not in the launcher exactly once");
  image.data_offset = at;
  image.capacity = le64(image.bytes, at + marker.size());
  // The section's file offset and its address agree modulo 512, so the
  // object's 8-byte alignment holds for file offsets too.
  image.size_offset = (at + image.capacity + 7) & ~size_t{7};
  if (image.size_offset + 8 > image.bytes.size() ||
      le64(image.bytes, image.size_offset) != image.capacity)
    throw std::runtime_error("payload_size does not follow the placeholder payload");
  return image;
}

std::string image_with_payload(const LauncherImage& image, const std::string& payload) {
  if (payload.size() > image.capacity) throw std::runtime_error("payload larger than the placeholder");
  std::string bytes = image.bytes;
  std::memcpy(&bytes[image.data_offset], payload.data(), payload.size());
  std::memset(&bytes[image.data_offset + payload.size()], 0, image.capacity - payload.size());
  put_le64(bytes, image.size_offset, payload.size());
  update_checksum(bytes);
  return bytes;
}
