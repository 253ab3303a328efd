// Separable box filter: one pass along the rows, one along the columns,
// with fractional weights where a target pixel covers part of a source one.
#include "packer/image/image_scale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

struct Tap {
  uint32_t source;
  double weight;
};

// For each of `to` target positions, the source positions it covers and
// their shares, adding up to one.
std::vector<std::vector<Tap>> box_taps(uint32_t from, uint32_t to) {
  const double scale = static_cast<double>(from) / to;
  std::vector<std::vector<Tap>> taps(to);
  for (uint32_t i = 0; i < to; ++i) {
    const double start = i * scale, end = (i + 1) * scale;
    const uint32_t last = std::min(from, static_cast<uint32_t>(std::ceil(end)));
    for (uint32_t j = static_cast<uint32_t>(start); j < last; ++j) {
      const double overlap = std::min<double>(j + 1, end) - std::max<double>(j, start);
      if (overlap > 0) taps[i].push_back({j, overlap / scale});
    }
  }
  return taps;
}

uint8_t to_byte(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

RgbaImage scale_down(const RgbaImage& source, uint32_t size) {
  if (size == 0 || size > source.width || size > source.height) {
    throw std::invalid_argument("scale_down only shrinks");
  }
  // Premultiplied while reading (alpha in 0..1, colours in 0..255), so that
  // only the narrowed rows are held as numbers.
  const std::vector<std::vector<Tap>> across = box_taps(source.width, size);
  const std::vector<std::vector<Tap>> down = box_taps(source.height, size);
  std::vector<double> rows(size_t{size} * source.height * 4, 0.0);
  for (uint32_t y = 0; y < source.height; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      double* out = &rows[(size_t{y} * size + x) * 4];
      for (const Tap& tap : across[x]) {
        const uint8_t* in = source.at(tap.source, y);
        const double alpha = in[3] / 255.0;
        for (int c = 0; c < 3; ++c) out[c] += in[c] * alpha * tap.weight;
        out[3] += alpha * tap.weight;
      }
    }
  }

  RgbaImage result(size, size);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (const Tap& tap : down[y]) {
        const double* in = &rows[(size_t{tap.source} * size + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += in[c] * tap.weight;
      }
      uint8_t* out = result.at(x, y);
      out[3] = to_byte(sum[3] * 255.0);
      if (out[3] == 0) {
        out[0] = out[1] = out[2] = 0;
        continue;
      }
      for (int c = 0; c < 3; ++c) out[c] = to_byte(sum[c] / sum[3]);
    }
  }
  return result;
}
