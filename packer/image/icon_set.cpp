// Where the icon images come from and how the group directory is laid out.
#include "packer/image/icon_set.h"

#include <map>
#include <string>

#include "packer/image/default_icon.h"
#include "packer/image/ico_file.h"
#include "packer/image/image_scale.h"
#include "packer/common/le_bytes.h"
#include "packer/common/mapped_file.h"
#include "packer/common/pack_error.h"
#include "packer/image/png_codec.h"

namespace fs = std::filesystem;

namespace {

// Produces one PNG per entry of icon_sizes and the directory that lists them. icon_pngs picks the
// source, and each source yields RgbaImages in icon_sizes order, which encode_all encodes afresh
// even when the input was a PNG. icon_group then matches images to sizes by index alone, so that
// order must survive between the two calls.
std::vector<std::vector<uint8_t>> encode_all(const std::vector<RgbaImage>& images) {
  std::vector<std::vector<uint8_t>> pngs;
  for (const RgbaImage& image : images) pngs.push_back(encode_png(image));
  return pngs;
}

std::vector<RgbaImage> from_png(const uint8_t* data, size_t size, const fs::path& file) {
  const RgbaImage source = decode_png(data, size, file);
  const uint32_t largest = icon_sizes.back();
  // Smaller pictures are refused because scale_down throws when asked to enlarge. Taking the last
  // size as the largest needs icon_sizes to stay ascending.
  if (source.width != source.height || source.width < largest) {
    throw PackError("icon PNG must be square and at least " + std::to_string(largest) + "x" +
                        std::to_string(largest) + " pixels, this one is " +
                        std::to_string(source.width) + "x" + std::to_string(source.height),
                    file);
  }
  std::vector<RgbaImage> images;
  for (const uint32_t size : icon_sizes) {
    images.push_back(size == source.width ? source : scale_down(source, size));
  }
  return images;
}

std::vector<RgbaImage> from_ico(const uint8_t* data, size_t size, const fs::path& file) {
  std::map<uint32_t, RgbaImage> found =
      read_ico_images(data, size, std::vector<uint32_t>(icon_sizes.begin(), icon_sizes.end()), file);
  std::vector<RgbaImage> images;
  // Each size occurs once in icon_sizes, so no image is moved from twice, and read_ico_images has
  // already thrown if one was missing.
  for (const uint32_t size : icon_sizes) images.push_back(std::move(found.at(size)));
  return images;
}

}  // namespace

std::vector<std::vector<uint8_t>> icon_pngs(const std::optional<fs::path>& icon) {
  if (!icon) {
    std::vector<RgbaImage> images;
    for (const uint32_t size : icon_sizes) images.push_back(draw_default_icon(size));
    return encode_all(images);
  }
  const MappedFile file(*icon);
  // The kind is told from the content, not the file name.
  if (is_png(file.data(), file.size())) return encode_all(from_png(file.data(), file.size(), *icon));
  if (is_ico(file.data(), file.size())) return encode_all(from_ico(file.data(), file.size(), *icon));
  throw PackError("icon is neither a PNG nor an .ico file", *icon);
}

std::vector<uint8_t> icon_group(const std::vector<std::vector<uint8_t>>& pngs) {
  LeWriter out;
  out.u16(0);  // reserved
  out.u16(1);  // icons, not cursors
  out.u16(static_cast<uint16_t>(pngs.size()));
  for (size_t i = 0; i < pngs.size(); ++i) {
    // An eighth image would have no size, and at() throws for it.
    const uint32_t size = icon_sizes.at(i);
    out.u8(size >= 256 ? 0 : size);  // width
    out.u8(size >= 256 ? 0 : size);  // height
    out.u8(0);   // colour count
    out.u8(0);   // reserved
    out.u16(0);  // planes
    out.u16(32);  // bits per pixel
    out.u32(static_cast<uint32_t>(pngs[i].size()));
    // launcher_resources numbers the RT_ICON resources the same way; a mismatch would point an
    // entry at the wrong image.
    out.u16(static_cast<uint16_t>(i + 1));  // image id
  }
  return std::move(out.bytes());
}
