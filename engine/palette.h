// SPDX-License-Identifier: MIT
// The colour ramp: 257 area samples of the input layer between "Sample A" and "Sample B".
#pragma once

#include <cstdint>

#include "engine/pixels.h"

namespace vadozadi {

struct FixedPoint {
  Fixed x;
  Fixed y;
};

// Value of the "Color Loop" popup.
inline constexpr std::int32_t kLoopAB = 1;
inline constexpr std::int32_t kLoopBA = 2;
inline constexpr std::int32_t kLoopABA = 3;
inline constexpr std::int32_t kLoopBAB = 4;

// The host's area sampling at one depth: effect reference, position, record, result.
template <class Pixel>
using AreaSampleFunction = ErrorCode (*)(EffectRef effect_ref, Fixed x, Fixed y,
                                         const SamplingRecord* params, Pixel* dst);

// Fills all 258 entries; makes all 257 sampling calls whatever their codes and returns the
// bitwise OR of those codes. Uses the square-root callback of in_data once.
template <class Pixel>
ErrorCode BuildPalette(const InputData& in_data, const Image* source, FixedPoint sample_a,
                       FixedPoint sample_b, double phase, std::int32_t color_loop,
                       AreaSampleFunction<Pixel> sample, Palette<Pixel>& palette);

}  // namespace vadozadi
