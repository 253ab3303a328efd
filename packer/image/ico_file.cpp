// .ico layout: a 6-byte header (0, type 1, count), 16-byte directory
// entries, and each image either a PNG file or a headerless bitmap whose
// height counts the colour rows and the 1-bit transparency mask together.
#include "packer/image/ico_file.h"

#include <stdexcept>
#include <string>

#include "packer/common/le_bytes.h"
#include "packer/common/pack_error.h"
#include "packer/image/png_codec.h"

namespace {

// Turns the bytes of an icon file into RGBA images in two passes. The first walks the whole
// directory and keeps one entry per square size; the second looks up each wanted size and decodes
// its bytes as a PNG or through read_bitmap. Directory and bitmap reads go through LeReader, and a
// std::runtime_error raised on the way comes out as a PackError naming the file.
struct Entry {
  uint32_t size;
  uint32_t bits;
  uint32_t bytes, offset;
};

// Rows of a bitmap are padded to 4 bytes.
uint64_t row_stride(uint64_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// Offsets count from the start of the entry's own bytes. Header, palette, colour rows and mask
// rows follow each other, each start computed from the one before.
RgbaImage read_bitmap(const LeReader& in, uint32_t size) {
  const uint32_t header = in.u32(0);
  const int32_t width = static_cast<int32_t>(in.u32(4));
  const int32_t height = static_cast<int32_t>(in.u32(8));
  const uint32_t bits = in.u16(14);
  const uint32_t compression = in.u32(16);
  // A 32x32 image must state height 64. A negative height, which marks top-down rows, fails here
  // too, so the bottom-up row arithmetic below holds.
  if (header < 40 || width != static_cast<int32_t>(size) || height != 2 * static_cast<int32_t>(size)) {
    throw std::runtime_error("a bitmap whose header does not match its directory entry");
  }
  if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
    throw std::runtime_error("a compressed bitmap or one with " + std::to_string(bits) + " bits per pixel");
  }
  uint32_t palette_size = 0;
  if (bits <= 8) {
    const uint32_t used = in.u32(32);
    // Zero or an oversized count means the full palette: at 4 bits, 0 gives 16 and 10 gives 10.
    palette_size = used != 0 && used < (1u << bits) ? used : 1u << bits;
  }
  const uint64_t palette = header;
  const uint64_t colours = palette + 4ull * palette_size;
  // For 16x16 at 4 bits with a 40-byte header and 16 colours, the colour rows start at 104 and
  // take 8 bytes each, so the mask starts at 232 and ends at 296.
  const uint64_t mask = colours + row_stride(size, bits) * size;
  in.span(mask, row_stride(size, 1) * size);  // all rows are there

  RgbaImage image(size, size);
  bool any_alpha = false;
  for (uint32_t y = 0; y < size; ++y) {
    const uint64_t row = colours + row_stride(size, bits) * (size - 1 - y);  // bottom-up
    for (uint32_t x = 0; x < size; ++x) {
      uint8_t* out = image.at(x, y);
      if (bits >= 24) {
        const uint64_t at = row + uint64_t{x} * (bits / 8);
        out[0] = static_cast<uint8_t>(in.u8(at + 2));
        out[1] = static_cast<uint8_t>(in.u8(at + 1));
        out[2] = static_cast<uint8_t>(in.u8(at));
        out[3] = bits == 32 ? static_cast<uint8_t>(in.u8(at + 3)) : 255;
      } else {
        const uint64_t bit = uint64_t{x} * bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 gives bit 12, so byte 1
        // shifted by 0, its low half.
        const uint32_t index = (in.u8(row + bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // The colour rows directly follow a short palette, and a larger index would read them as
        // colours.
        if (index >= palette_size) throw std::runtime_error("a colour index outside the palette");
        out[0] = static_cast<uint8_t>(in.u8(palette + 4 * index + 2));
        out[1] = static_cast<uint8_t>(in.u8(palette + 4 * index + 1));
        out[2] = static_cast<uint8_t>(in.u8(palette + 4 * index));
        out[3] = 255;
      }
      any_alpha = any_alpha || (bits == 32 && out[3] != 0);
    }
  }
  // 32-bit images carry their own alpha; the mask counts only for the
  // others, and for 32-bit images whose alpha is all zero (older tools).
  if (bits == 32 && any_alpha) return image;
  for (uint32_t y = 0; y < size; ++y) {
    const uint64_t row = mask + row_stride(size, 1) * (size - 1 - y);
    for (uint32_t x = 0; x < size; ++x) {
      const bool transparent = (in.u8(row + x / 8) >> (7 - x % 8)) & 1;
      image.at(x, y)[3] = transparent ? 0 : 255;
    }
  }
  return image;
}

}  // namespace

// A count of zero does not pass, nor does type 2, a cursor file.
bool is_ico(const uint8_t* data, size_t size) {
  return size >= 6 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0 &&
         (data[4] | data[5]) != 0;
}

std::map<uint32_t, RgbaImage> read_ico_images(const uint8_t* data, size_t size,
                                              const std::vector<uint32_t>& wanted,
                                              const std::filesystem::path& file) {
  const LeReader ico(data, size, "icon file");
  std::map<uint32_t, Entry> best;
  try {
    const uint32_t count = ico.u16(4);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t at = 6 + 16ull * i;
      const uint32_t width = ico.u8(at) == 0 ? 256 : ico.u8(at);
      const uint32_t height = ico.u8(at + 1) == 0 ? 256 : ico.u8(at + 1);
      const Entry entry{width, ico.u16(at + 6), ico.u32(at + 8), ico.u32(at + 12)};
      if (width != height) continue;
      const auto found = best.find(width);
      // On equal depth the earlier entry stays. The depth compared is the directory's figure, not
      // the image's own.
      if (found == best.end() || entry.bits > found->second.bits) best[width] = entry;
    }
  } catch (const std::runtime_error& error) {
    throw PackError(std::string("cannot read the icon file (") + error.what() + ")", file);
  }

  std::map<uint32_t, RgbaImage> images;
  for (const uint32_t wanted_size : wanted) {
    const auto found = best.find(wanted_size);
    const std::string name = std::to_string(wanted_size) + "x" + std::to_string(wanted_size);
    if (found == best.end()) throw PackError("icon file has no " + name + " image", file);
    const Entry& entry = found->second;
    try {
      const uint8_t* bytes = ico.span(entry.offset, entry.bytes);
      if (is_png(bytes, entry.bytes)) {
        RgbaImage png = decode_png(bytes, entry.bytes, file);
        if (png.width != wanted_size || png.height != wanted_size) {
          throw std::runtime_error("a PNG of " + std::to_string(png.width) + "x" +
                                   std::to_string(png.height) + " pixels");
        }
        images.emplace(wanted_size, std::move(png));
      } else {
        // A reader over this entry alone makes a bitmap that runs past its stated length fail
        // instead of reading on into the next image.
        images.emplace(wanted_size, read_bitmap(LeReader(bytes, entry.bytes, "icon image"), wanted_size));
      }
    } catch (const PackError&) {
      // Passed on as it is, so that the next handler cannot wrap it in a second message.
      throw;
    } catch (const std::runtime_error& error) {
      throw PackError("icon file's " + name + " entry is unusable: " + error.what(), file);
    }
  }
  return images;
}
