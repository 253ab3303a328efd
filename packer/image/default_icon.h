// The icon a launcher carries when no --icon is given: a lit lantern on a
// rounded night-blue square, drawn in code at each size.
#pragma once
#include <cstdint>

#include "packer/image/rgba_image.h"

// Drawn from shapes rather than scaled from one picture, so every size is
// sharp; the same size always gives the same pixels.
RgbaImage draw_default_icon(uint32_t size);
