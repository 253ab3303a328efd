// The seven icon images: the built-in icon, a large PNG scaled down, an
// .ico taken apart, and the files that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "packer/image/icon_set.h"
#include "packer/common/pack_error.h"
#include "packer/image/png_codec.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

using Pixel = std::array<uint8_t, 4>;

// Builds a test image by asking the function for the colour at each position. The result is copied
// in as four bytes in the order red, green, blue, alpha.
RgbaImage paint(uint32_t width, uint32_t height, const std::function<Pixel(uint32_t, uint32_t)>& pixel) {
  RgbaImage image(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Pixel p = pixel(x, y);
      std::copy(p.begin(), p.end(), image.at(x, y));
    }
  }
  return image;
}

// Copies the four bytes, so the result can be compared with a Pixel and outlives the image. The
// position must lie inside the image.
Pixel pixel_of(const RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

RgbaImage decode(const Bytes& png) { return decode_png(png.data(), png.size(), "icon"); }

// Decodes one of the seven icon images after checking what every one must
// be: 8-bit RGBA (IHDR bit depth and colour type) of its size.
RgbaImage decode_icon(const Bytes& png, uint32_t size) {
  // The signature takes 8 bytes, the length and type of the first chunk 8 more, and width and
  // height another 8. That puts the bit depth at byte 24 and the colour type at 25. at() throws if
  // the data is shorter.
  EXPECT_EQ(std::make_pair(int(png.at(24)), int(png.at(25))), std::make_pair(8, 6));
  RgbaImage image = decode(png);
  // A wrong size is recorded but the image is still returned, so callers compare the size
  // themselves before they read pixels by position.
  EXPECT_EQ(image.width, size);
  EXPECT_EQ(image.height, size);
  return image;
}

// Appends the low 16 bits with the lowest byte first, as icon files store their numbers: 0x1234
// becomes 34 12.
void put16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// A classic icon bitmap of `image` with `bits` per pixel. Palette images
// look each colour up in `palette`; the transparency mask marks the pixels
// whose alpha is 0.
Bytes bitmap(const RgbaImage& image, uint32_t bits, const std::vector<Pixel>& palette = {}) {
  const uint32_t size = image.width;
  Bytes out;
  // The header starts with its own length of 40 bytes, the width and a doubled height, since the
  // colour rows and the mask rows are counted together.
  for (const uint32_t v : {40u, size, 2 * size}) put32(out, v);
  put16(out, 1);
  put16(out, bits);
  // The last six fields of the header. The one at index 4 is the number of palette colours and the
  // others stay 0. With the 16 bytes before them these 24 bytes complete the 40.
  for (int i = 0; i < 6; ++i) put32(out, i == 4 ? static_cast<uint32_t>(palette.size()) : 0);
  // Palette colours are stored as blue, green, red and a zero byte. Their alpha is dropped, so
  // transparency can only come from the mask.
  for (const Pixel& p : palette) out.insert(out.end(), {p[2], p[1], p[0], 0});
  for (uint32_t row = 0; row < size; ++row) {
    // Bitmap rows are stored from the bottom up, so the first row written is the last of the
    // image.
    const uint32_t y = size - 1 - row;
    // Rows are padded to a multiple of 4 bytes. With 24 pixels of 24 bits that is (576 + 31) / 32
    // * 4 = 72 bytes.
    Bytes line((size * bits + 31) / 32 * 4);
    for (uint32_t x = 0; x < size; ++x) {
      const Pixel p = pixel_of(image, x, y);
      if (bits >= 24) {
        const Pixel bgra = {p[2], p[1], p[0], p[3]};
        // Copies 3 or 4 bytes of the pixel. At 24 bits the alpha is left out and the mask alone
        // has to carry it.
        std::copy(bgra.begin(), bgra.begin() + bits / 8, line.begin() + x * (bits / 8));
      } else {
        // Only the three colours are compared, so a transparent pixel finds its opaque palette
        // entry. A colour missing from the palette ends the search with the exception of at().
        uint32_t index = 0;
        while (!std::equal(p.begin(), p.begin() + 3, palette.at(index).begin())) ++index;
        // The leftmost pixel takes the highest bits of a byte. At 4 bits, pixel 0 is shifted by 4
        // and pixel 1 by 0. At 1 bit, pixel 10 lands in byte 1, shifted by 8 - 1 - 2 = 5.
        line[x * bits / 8] |= static_cast<uint8_t>(index << (8 - bits - x * bits % 8));
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  // The mask follows the colours with one bit per pixel, also from the bottom up and padded to 4
  // bytes. It is written for 32-bit images too, which carry alpha as well.
  for (uint32_t row = 0; row < size; ++row) {
    Bytes line((size + 31) / 32 * 4);
    for (uint32_t x = 0; x < size; ++x) {
      // Pixel 10 sets 0x80 >> 2 = 0x20 in byte 1. A set bit means transparent.
      if (image.at(x, size - 1 - row)[3] == 0) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// The size and bits go into the directory as given and are not compared with the data, which lets
// a test write an entry that contradicts its image.
struct IcoEntry {
  uint32_t size;
  uint32_t bits;
  Bytes data;
};

Bytes ico(const std::vector<IcoEntry>& entries) {
  Bytes out;
  // The file header: a reserved 0, type 1 for icons, and the number of entries.
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<uint32_t>(entries.size()));
  // The first image follows the 6 byte header and 16 bytes for each entry. With 8 entries that is
  // 6 + 128 = 134.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (const IcoEntry& e : entries) {
    // Width and height have one byte each, so 256 is stored as 0, which the format reads as 256.
    out.insert(out.end(), {uint8_t(e.size & 0xFF), uint8_t(e.size & 0xFF), 0, 0});
    put16(out, 1);
    put16(out, e.bits);
    put32(out, static_cast<uint32_t>(e.data.size()));
    put32(out, offset);
    // Moves past this entry's data. The images must be appended in the same order below, or the
    // offsets would point at the wrong ones.
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const IcoEntry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

const Pixel red = {255, 0, 0, 255}, blue = {0, 0, 255, 255}, clear = {0, 0, 0, 0};

// Without a file the built-in icon is used. Its pixels are checked only at the corner and in the
// middle.
TEST(IconImages, BuiltInIconAtEverySize) {
  const std::vector<Bytes> pngs = icon_pngs(std::nullopt);
  ASSERT_EQ(pngs.size(), icon_sizes.size());
  for (size_t i = 0; i < pngs.size(); ++i) {
    const uint32_t size = icon_sizes[i];
    SCOPED_TRACE(size);
    const RgbaImage image = decode_icon(pngs[i], size);
    // The wrong size has already been recorded in decode_icon. Going on would read a pixel that
    // may lie outside the image.
    if (image.width != size) continue;
    // A transparent margin around an opaque tile.
    EXPECT_EQ(pixel_of(image, 0, 0)[3], 0);
    EXPECT_EQ(pixel_of(image, size / 2, size / 2)[3], 255);
  }
  EXPECT_EQ(icon_pngs(std::nullopt), pngs) << "the same icon every time";
}

TEST(IconImages, LargePngIsAreaAveragedInPremultipliedAlpha) {
  // Opaque red up to column 140, then transparent green: a target pixel
  // across the edge must stay pure red with partial alpha, never take on
  // the green that has no opacity.
  ScratchDir dir;
  // 300 is not a multiple of most icon sizes, so the edge at column 140 falls inside target pixels
  // and partial alpha can be tested.
  const uint32_t source_size = 300, edge = 140;
  const fs::path file = dir.write("icon.png", encode_png(paint(source_size, source_size, [&](uint32_t x, uint32_t) {
                                    return x < edge ? red : Pixel{0, 255, 0, 0};
                                  })));
  const std::vector<Bytes> pngs = icon_pngs(file);
  for (size_t i = 0; i < pngs.size(); ++i) {
    const uint32_t size = icon_sizes[i];
    SCOPED_TRACE(size);
    const RgbaImage image = decode_icon(pngs[i], size);
    ASSERT_EQ(image.width, size);
    const double scale = double(source_size) / size;
    for (uint32_t x = 0; x < size; ++x) {
      // The part of target column x that lies left of the edge. At size 16 the scale is 18.75, so
      // column 7 starts at 131.25 and its share is 8.75 / 18.75 = 0.467, an alpha of 119. Column 6
      // is clamped to 1 and column 8 to 0.
      const double share = std::clamp((edge - x * scale) / scale, 0.0, 1.0);
      const auto alpha = static_cast<uint8_t>(std::lround(share * 255));
      // A pixel with no opacity must come out as four zeros, without a trace of the green it was
      // averaged from.
      const Pixel expected = alpha == 0 ? clear : Pixel{255, 0, 0, alpha};
      // The source is the same in each row, so the top, middle and bottom rows stand for the rest.
      for (const uint32_t y : {0u, size / 2, size - 1}) {
        ASSERT_EQ(pixel_of(image, x, y), expected) << "x=" << x << " y=" << y;
      }
    }
  }
}

// At this size no scaling is needed, so the colours must survive even where alpha is 0. In column
// 255 alpha is 255 - 255 = 0 while red is 255, which averaging in premultiplied alpha would lose.
TEST(IconImages, PngOfExactly256IsKeptPixelForPixel) {
  ScratchDir dir;
  const RgbaImage source = paint(256, 256, [](uint32_t x, uint32_t y) {
    return Pixel{uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(255 - x)};
  });
  const std::vector<Bytes> pngs = icon_pngs(dir.write("icon.png", encode_png(source)));
  // The images are ordered by size: the last is the one of 256 pixels and the first the one of 16.
  EXPECT_EQ(decode(pngs.back()).pixels, source.pixels);
  EXPECT_EQ(decode(pngs.front()).width, 16u);
}

TEST(IconImages, IcoEntriesOfEveryKind) {
  auto halves = [](uint32_t size, Pixel left, Pixel right) {
    return paint(size, size, [=](uint32_t x, uint32_t) { return x < size / 2 ? left : right; });
  };
  // Alpha is y * 17, so it runs from 0 in the top row to 255 in the bottom one. The top row keeps
  // its colours in the expected result although it is fully transparent.
  const RgbaImage alpha_ramp = paint(16, 16, [](uint32_t x, uint32_t y) {
    return Pixel{uint8_t(x * 16), 40, uint8_t(y * 16), uint8_t(y * 17)};
  });
  // Written at 24 bits, where no alpha is stored: the five transparent rows at the top can only be
  // recovered from the mask.
  const RgbaImage masked = paint(24, 24, [](uint32_t x, uint32_t y) {
    return y < 5 ? Pixel{7, 8, 9, 0} : Pixel{uint8_t(x * 10), uint8_t(y * 10), 99, 255};
  });
  // The right half is blue with alpha 0. It shares the palette entry of opaque blue, and the mask
  // makes the difference.
  const RgbaImage four_bit = halves(32, red, {0, 0, 255, 0});
  const RgbaImage eight_bit = halves(48, blue, red);
  const RgbaImage one_bit = halves(64, {0, 0, 0, 0}, {255, 255, 255, 255});
  std::vector<IcoEntry> entries = {
      {16, 8, bitmap(halves(16, red, blue), 8, {red, blue})},  // loses to the 32-bit entry
      {16, 32, bitmap(alpha_ramp, 32)},
      {24, 24, bitmap(masked, 24)},
      {32, 4, bitmap(four_bit, 4, {red, blue})},
      {48, 8, bitmap(eight_bit, 8, {red, blue, {1, 2, 3, 255}})},
      {64, 1, bitmap(one_bit, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}})},
  };
  // In the order of icon_sizes, with one image for each size. The 8-bit image of 16 pixels is left
  // out because the 32-bit one must win.
  std::vector<RgbaImage> expected = {alpha_ramp, masked, four_bit, eight_bit, one_bit};
  for (const uint32_t size : {128u, 256u}) {
    // Added to the expected images first, since the entry encodes that same image through back().
    // The two largest sizes are stored as PNG data instead of bitmaps.
    expected.push_back(halves(size, {10, 20, 30, 128}, blue));
    entries.push_back({size, 32, encode_png(expected.back())});
  }
  ScratchDir dir;
  const std::vector<Bytes> pngs = icon_pngs(dir.write("app.ico", ico(entries)));
  // Eight entries must give seven images, as two of them share the size 16.
  ASSERT_EQ(pngs.size(), expected.size());
  for (size_t i = 0; i < pngs.size(); ++i) {
    SCOPED_TRACE(icon_sizes[i]);
    EXPECT_EQ(decode_icon(pngs[i], icon_sizes[i]).pixels, expected[i].pixels);
  }
}

TEST(IconImages, UnusableFilesAreRefusedWithTheReason) {
  ScratchDir dir;
  auto png_of = [](uint32_t w, uint32_t h) { return encode_png(paint(w, h, [](uint32_t, uint32_t) { return red; })); };
  // The other six entries are valid in each .ico case below, so the refusal can only be about the
  // 24x24 one.
  std::vector<IcoEntry> all_but_24;
  for (const uint32_t size : icon_sizes) {
    if (size != 24) all_but_24.push_back({size, 32, png_of(size, size)});
  }
  std::vector<IcoEntry> wrong_png = all_but_24;
  // The directory claims 24 pixels but the PNG itself has 20, so the entry must be judged by its
  // data.
  wrong_png.push_back({24, 32, png_of(20, 20)});
  std::vector<IcoEntry> cut_short = all_but_24;
  // Added last so that its data ends the file. Dropping 10 bytes then shortens this image alone,
  // within the 24 * 4 = 96 bytes of its mask.
  cut_short.push_back({24, 32, bitmap(paint(24, 24, [](uint32_t, uint32_t) { return red; }), 32)});
  Bytes cut_short_ico = ico(cut_short);
  cut_short_ico.resize(cut_short_ico.size() - 10);
  const Bytes good_png = png_of(300, 300);

  // The first 60 bytes of a good PNG still carry its signature, so the file counts as a PNG and
  // fails in decoding. An empty file has no signature and gets the same answer as a GIF.
  const std::pair<Bytes, std::string> cases[] = {
      {png_of(255, 255), "icon PNG must be square and at least 256x256 pixels, this one is 255x255"},
      {png_of(300, 256), "icon PNG must be square and at least 256x256 pixels, this one is 300x256"},
      {Bytes(good_png.begin(), good_png.begin() + 60), "cannot decode the PNG ("},
      {Bytes{'G', 'I', 'F', '8', '9', 'a'}, "icon is neither a PNG nor an .ico file"},
      {Bytes{}, "icon is neither a PNG nor an .ico file"},
      {ico(all_but_24), "icon file has no 24x24 image"},
      {ico(wrong_png), "icon file's 24x24 entry is unusable: a PNG of 20x20 pixels"},
      {cut_short_ico, "icon file's 24x24 entry is unusable: truncated icon file"},
  };
  for (const auto& [content, message] : cases) {
    const fs::path file = dir.write("icon.bin", content);
    try {
      icon_pngs(file);
      ADD_FAILURE() << "accepted, expected: " << message;
    } catch (const PackError& error) {
      const std::string what = error.what();
      // Only the start and the file name at the end are fixed, which leaves room for the decoder's
      // own words between them.
      EXPECT_TRUE(what.starts_with(message)) << what;
      EXPECT_TRUE(what.ends_with(": " + file.string())) << what;
    }
  }
  // A file that can't be opened must give the same type of exception as one with unusable content.
  EXPECT_THROW(icon_pngs(dir / "missing.png"), PackError);
}

}  // namespace
