// SPDX-License-Identifier: MIT
// One frame, end to end: pixel-format dispatch, parameters, palette, flow source, map,
// smoothing, and the host's iteration with the palette lookup.
#pragma once

#include <cstdint>

#include "engine/pixels.h"
#include "engine/smoothing_filter.h"
#include "hostapi/host_interface.h"
#include "hostapi/resource_holders.h"

namespace vadozadi {

// The pixel-aspect and downsampling factors by which the smoothing radius is multiplied.
struct ResolutionFactors {
  double horizontal;
  double vertical;
};

// The largest "Smoothness" value a render uses, in the parameter's pixels before the resolution
// factors; the slider itself goes up to 511. Not to be confused with kMaxSmoothingRadius (1000),
// the smoothing filter's own limit on the already scaled radius of one pass.
inline constexpr double kSmoothnessCap = 498.0;

inline constexpr std::int32_t kProgressAfterMap = 8192;
inline constexpr std::int32_t kProgressAfterSmoothing = 32768;
inline constexpr std::int32_t kProgressTotal = 65536;

ErrorCode RenderFrame(RenderContext& context);

// Asks the host once per render; the answer is kept in the context.
PixelFormat OutputPixelFormat(RenderContext& context);

ErrorCode RenderFrame8(RenderContext& context);
ErrorCode RenderFrame16(RenderContext& context);
ErrorCode RenderFrameFloat(RenderContext& context);

// The parameter's Fixed value x 2^-16; the check-out's code is not looked at, so a check-out
// that wrote nothing reads 0.
double ReadParamValue(const InputData& in_data, std::int32_t index, std::int32_t time,
                      std::int32_t time_step, std::uint32_t time_scale);

ResolutionFactors ResolutionScale(const InputData& in_data);

}  // namespace vadozadi
