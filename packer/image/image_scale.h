// Shrinking a picture for the icon sizes.
#pragma once
#include <cstdint>

#include "packer/image/rgba_image.h"

// Area averaging (a box filter over each target pixel's exact footprint),
// done in premultiplied alpha so that transparent pixels lend no colour to
// their neighbours. `size` is at most the source's width and height; the
// result is size x size.
RgbaImage scale_down(const RgbaImage& source, uint32_t size);
