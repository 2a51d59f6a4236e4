// SPDX-License-Identifier: MIT
// The per-pixel lookups: the map value at a pixel selects a palette colour, blended or not.
#include "engine/palette_lookup.h"

#include <cstdint>
#include <type_traits>

namespace vadozadi {
namespace {

// The map cell for output pixel (x, y): the nearest cell inside the extent, 0 for an empty one.
template <class Pixel>
float MapValue(const LookupContext<Pixel>& context, std::int32_t x, std::int32_t y) {
  const std::int32_t width = context.extent_width;
  const std::int32_t height = context.extent_height;
  if (width <= 0 || height <= 0) return 0.0f;
  x = x < width ? x : width - 1;
  y = y < height ? y : height - 1;
  x = x > 0 ? x : 0;
  y = y > 0 ? y : 0;
  return *PixelAddress<const float>(*context.map, x, y);
}

// The ramp position s = v * 256, brought into [0, 256] before any conversion to an integer, so
// that no map value (NaN, infinities, huge or negative floats, 16-bit channels above full scale)
// reads outside entries 0..257. Inside the range only -0 and values above 256 are affected, and
// both select the same colour as before: entry 257 repeats entry 256.
inline float RampPosition(float v) {
  float s = v * 256.0f;
  s = s > 256.0f ? 256.0f : s;
  s = s >= 0.0f ? s : 0.0f;  // false for NaN as well; keeps -0
  return s;
}

template <class Channel>
Channel Blend(Channel a, Channel b, float f) {
  if constexpr (std::is_floating_point_v<Channel>) {
    return (b - a) * f + a;
  } else {
    const std::int32_t difference = static_cast<std::int32_t>(b) - static_cast<std::int32_t>(a);
    const float blended = static_cast<float>(difference) * f + static_cast<float>(a);
    // The blend lies between a and b, so truncation rounds down and the value fits the channel.
    return static_cast<Channel>(static_cast<std::int32_t>(blended));
  }
}

}  // namespace

template <class Pixel>
ErrorCode LookupInterpolating(void* refcon, std::int32_t x, std::int32_t y, Pixel* /*in*/,
                              Pixel* out) {
  const auto& context = *static_cast<const LookupContext<Pixel>*>(refcon);
  const float s = RampPosition(MapValue(context, x, y));
  // s is never negative here, so truncation already is the floor.
  const std::int32_t i = static_cast<std::int32_t>(s);
  const float f = s - static_cast<float>(i);
  const Pixel& a = context.palette[i];
  const Pixel& b = context.palette[i + 1];
  out->alpha = Blend(a.alpha, b.alpha, f);
  out->red = Blend(a.red, b.red, f);
  out->green = Blend(a.green, b.green, f);
  out->blue = Blend(a.blue, b.blue, f);
  return kErrNone;
}

template <class Pixel>
ErrorCode LookupTruncating(void* refcon, std::int32_t x, std::int32_t y, Pixel* /*in*/,
                           Pixel* out) {
  const auto& context = *static_cast<const LookupContext<Pixel>*>(refcon);
  const std::int32_t i = static_cast<std::int32_t>(RampPosition(MapValue(context, x, y)));
  *out = context.palette[i];
  return kErrNone;
}

template ErrorCode LookupInterpolating<Pixel8>(void*, std::int32_t, std::int32_t, Pixel8*, Pixel8*);
template ErrorCode LookupInterpolating<Pixel16>(void*, std::int32_t, std::int32_t, Pixel16*,
                                                Pixel16*);
template ErrorCode LookupInterpolating<PixelF>(void*, std::int32_t, std::int32_t, PixelF*, PixelF*);
template ErrorCode LookupTruncating<Pixel8>(void*, std::int32_t, std::int32_t, Pixel8*, Pixel8*);
template ErrorCode LookupTruncating<Pixel16>(void*, std::int32_t, std::int32_t, Pixel16*, Pixel16*);
template ErrorCode LookupTruncating<PixelF>(void*, std::int32_t, std::int32_t, PixelF*, PixelF*);

// The lookups are handed to the host as its per-pixel callbacks.
static_assert(std::is_same_v<decltype(&LookupInterpolating<Pixel8>), IteratePixelFunction<Pixel8>>);
static_assert(std::is_same_v<decltype(&LookupTruncating<PixelF>), IteratePixelFunction<PixelF>>);

}  // namespace vadozadi
