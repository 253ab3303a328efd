// Shapes as signed distance functions in a unit square (y downwards), each
// edge anti-aliased by the share of the pixel it covers, layered with the
// "over" operator in premultiplied alpha. Only +, -, *, / and sqrt are used,
// so the pixels do not depend on the maths library.
#include "packer/image/default_icon.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Point {
  double x, y;
};

struct Colour {
  double r, g, b;  // 0..255
};

constexpr Colour hex(uint32_t rgb) {
  return {double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF), double(rgb & 0xFF)};
}

Colour mix(Colour a, Colour b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// Distance to a box with rounded corners (negative inside).
double round_box(Point p, Point centre, double half_w, double half_h, double radius) {
  const double qx = std::abs(p.x - centre.x) - half_w + radius;
  const double qy = std::abs(p.y - centre.y) - half_h + radius;
  return length(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

// Near enough to an ellipse's distance for edge smoothing.
double ellipse(Point p, Point centre, double rx, double ry) {
  return (length((p.x - centre.x) / rx, (p.y - centre.y) / ry) - 1.0) * std::min(rx, ry);
}

double circle(Point p, Point centre, double r) { return length(p.x - centre.x, p.y - centre.y) - r; }

struct Canvas {
  uint32_t size;
  std::vector<double> premultiplied;  // r, g, b in 0..255 times alpha, alpha 0..1

  explicit Canvas(uint32_t s) : size(s), premultiplied(size_t{s} * s * 4, 0.0) {}

  // Paints coverage * opacity of `colour` over the pixel.
  void paint(size_t pixel, Colour colour, double alpha) {
    double* d = &premultiplied[pixel * 4];
    const double keep = 1.0 - alpha;
    d[0] = colour.r * alpha + d[0] * keep;
    d[1] = colour.g * alpha + d[1] * keep;
    d[2] = colour.b * alpha + d[2] * keep;
    d[3] = alpha + d[3] * keep;
  }

  // Covered share of a pixel whose centre lies `distance` from an edge.
  double coverage(double distance) const { return std::clamp(0.5 - distance * size, 0.0, 1.0); }
};

const Colour night_top = hex(0x27497A), night_bottom = hex(0x122036);
const Colour glow = hex(0xFFB547);
const Colour brass = hex(0xC7892E), brass_light = hex(0xEBD3A0);
const Colour glass_top = hex(0xFFE8A3), glass_bottom = hex(0xFFAE3B);
const Colour flame = hex(0xFFFBEA);

}  // namespace

RgbaImage draw_default_icon(uint32_t size) {
  Canvas canvas(size);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const Point p{(x + 0.5) / size, (y + 0.5) / size};
      const size_t pixel = size_t{y} * size + x;

      const double tile = round_box(p, {0.5, 0.5}, 0.46, 0.46, 0.2);
      canvas.paint(pixel, mix(night_top, night_bottom, (p.y - 0.04) / 0.92), canvas.coverage(tile));

      // Soft light around the lantern, inside the tile only.
      const double from_light = length(p.x - 0.5, p.y - 0.57) / 0.36;
      if (from_light < 1.0) {
        const double fade = (1.0 - from_light) * (1.0 - from_light);
        canvas.paint(pixel, glow, 0.45 * fade * canvas.coverage(tile));
      }

      // Handle: the upper half of a ring.
      const double ring = std::abs(circle(p, {0.5, 0.25}, 0.085)) - 0.02;
      canvas.paint(pixel, brass_light, canvas.coverage(std::max(ring, p.y - 0.27)));

      canvas.paint(pixel, brass, canvas.coverage(round_box(p, {0.5, 0.31}, 0.17, 0.045, 0.03)));

      const double body = round_box(p, {0.5, 0.555}, 0.14, 0.2, 0.05);
      canvas.paint(pixel, mix(glass_top, glass_bottom, (p.y - 0.355) / 0.4), canvas.coverage(body));
      canvas.paint(pixel, brass, canvas.coverage(std::abs(body + 0.012) - 0.014));

      canvas.paint(pixel, flame, canvas.coverage(ellipse(p, {0.5, 0.585}, 0.05, 0.1)));

      canvas.paint(pixel, brass, canvas.coverage(round_box(p, {0.5, 0.79}, 0.18, 0.04, 0.03)));
    }
  }

  RgbaImage image(size, size);
  for (size_t pixel = 0; pixel < size_t{size} * size; ++pixel) {
    const double* s = &canvas.premultiplied[pixel * 4];
    uint8_t* d = &image.pixels[pixel * 4];
    const double alpha = std::clamp(s[3], 0.0, 1.0);
    d[3] = static_cast<uint8_t>(alpha * 255.0 + 0.5);
    if (d[3] == 0) continue;
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::clamp(s[c] / alpha, 0.0, 255.0) + 0.5);
  }
  return image;
}
