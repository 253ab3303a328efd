// libpng's simplified API does the colour conversions (palette, grey,
// 16-bit, gamma) on reading and writes plain RGBA.
#include "packer/image/png_codec.h"

#include <png.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "packer/common/pack_error.h"

namespace {

// Frees libpng's state on every way out.
class PngImage {
 public:
  PngImage() {
    // libpng requires a cleared structure with its version set before a read or write begins. The
    // null state pointer also makes the destructor's free harmless if nothing was started.
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngImage() { png_image_free(&image_); }
  // A copy would share the libpng state pointer, and both destructors would free it.
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  png_image* operator->() { return &image_; }
  png_image* get() { return &image_; }

 private:
  png_image image_;
};

}  // namespace

bool is_png(const uint8_t* data, size_t size) {
  static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(data, signature, 8) == 0;
}

RgbaImage decode_png(const uint8_t* data, size_t size, const std::filesystem::path& file) {
  PngImage png;
  if (!png_image_begin_read_from_memory(png.get(), data, size)) {
    throw PackError(std::string("cannot decode the PNG (") + png->message + ")", file);
  }
  // Only the header has been read here, so the limit acts before the pixel buffer exists. At 8192
  // by 8192 that buffer takes 256 MiB.
  if (png->width > max_png_side || png->height > max_png_side) {
    throw PackError("PNG of " + std::to_string(png->width) + "x" + std::to_string(png->height) +
                    " pixels is larger than " + std::to_string(max_png_side) + " on a side", file);
  }
  // Beginning the read stored the file's own format; replacing it before finishing requests the
  // conversion. Row stride 0 means tightly packed rows, which matches RgbaImage.
  png->format = PNG_FORMAT_RGBA;
  RgbaImage image(png->width, png->height);
  if (!png_image_finish_read(png.get(), nullptr, image.pixels.data(), 0, nullptr)) {
    throw PackError(std::string("cannot decode the PNG (") + png->message + ")", file);
  }
  return image;
}

std::vector<uint8_t> encode_png(const RgbaImage& image) {
  PngImage png;
  png->width = image.width;
  png->height = image.height;
  png->format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // This pass only measures: the macro takes the structure and size themselves, not pointers, and
  // sets size for the allocation below.
  if (!png_image_write_get_memory_size(*png.get(), size, 0, image.pixels.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("cannot encode a PNG (") + png->message + ")");
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(png.get(), bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("cannot encode a PNG (") + png->message + ")");
  }
  bytes.resize(size);
  return bytes;
}
