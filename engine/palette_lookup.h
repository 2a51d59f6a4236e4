// SPDX-License-Identifier: MIT
// The per-pixel function of the final iteration: map value to palette colour.
#pragma once

#include <cstdint>

#include "engine/pixels.h"

namespace vadozadi {

// Handed to the host's iteration; complete before it starts and only read during it.
template <class Pixel>
struct LookupContext {
  const Pixel* palette;  // 258 entries
  const ScalarMap* map;
  EffectRef effect_ref;      // not read by the lookups
  const InputData* in_data;  // not read by the lookups
  // The part of the map that holds values: output pixels beyond it read the nearest cell
  // inside it, and an empty extent reads 0.
  std::int32_t extent_width;
  std::int32_t extent_height;
};

// Blends the two neighbouring entries (high render quality). The vector form blends the four
// channels in the lanes of one register; the scalar form one channel after another.
template <class Pixel, PixelLoop kLoop = PixelLoop::kVector>
ErrorCode LookupInterpolating(void* refcon, std::int32_t x, std::int32_t y, Pixel* in, Pixel* out);

// Copies the entry at or below the selected position (low render quality). The vector form
// clamps the ramp position without branches; the scalar form with two comparisons.
template <class Pixel, PixelLoop kLoop = PixelLoop::kVector>
ErrorCode LookupTruncating(void* refcon, std::int32_t x, std::int32_t y, Pixel* in, Pixel* out);

}  // namespace vadozadi
