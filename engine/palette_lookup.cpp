// SPDX-License-Identifier: MIT
// The per-pixel lookups: the map value at a pixel selects a palette colour, blended or not.
#include "engine/palette_lookup.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vadozadi {
namespace {

// The map cell for output pixel (x, y): the nearest cell inside the extent, 0 for an empty one.
// The clamps compile to conditional moves.
template <class Pixel>
inline float MapValue(const LookupContext<Pixel>& context, std::int32_t x, std::int32_t y) {
  const std::int32_t width = context.extent_width;
  const std::int32_t height = context.extent_height;
  if (width <= 0 || height <= 0) return 0.0f;
  x = x < width ? x : width - 1;
  y = y < height ? y : height - 1;
  x = x > 0 ? x : 0;
  y = y > 0 ? y : 0;
  return *PixelAddress<const float>(*context.map, x, y);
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

// Entry pair[0] blended towards pair[1], the four channels one after another: the scalar form
// of the vector blends below.
template <class Pixel>
inline void BlendPair(const Pixel* pair, float f, Pixel* out) {
  Pixel blended;
  blended.alpha = Blend(pair[0].alpha, pair[1].alpha, f);
  blended.red = Blend(pair[0].red, pair[1].red, f);
  blended.green = Blend(pair[0].green, pair[1].green, f);
  blended.blue = Blend(pair[0].blue, pair[1].blue, f);
  *out = blended;
}

#if defined(__SSE2__)
// The same blend with the four channels in the lanes of one vector: each lane does the scalar
// steps (integer difference, exact conversion, product, sum, truncation) in IEEE single, so the
// result is bit for bit the scalar one without moving every channel between register files.
// The two entries are neighbours in the palette and load together.
inline __m128 BlendLanes(__m128i a, __m128i b, float f) {
  const __m128 difference = _mm_cvtepi32_ps(_mm_sub_epi32(b, a));
  return _mm_add_ps(_mm_mul_ps(difference, _mm_set1_ps(f)), _mm_cvtepi32_ps(a));
}

inline void BlendPairVector(const Pixel8* pair, float f, Pixel8* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i both =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)), zero);
  const __m128i t = _mm_cvttps_epi32(
      BlendLanes(_mm_unpacklo_epi16(both, zero), _mm_unpackhi_epi16(both, zero), f));
  // Every lane lies between its two channels, 0..255, so the saturating packs keep it unchanged.
  const std::int32_t bits = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(t, t), zero));
  std::memcpy(out, &bits, sizeof(bits));
}

inline void BlendPairVector(const Pixel16* pair, float f, Pixel16* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair));
  const __m128i t = _mm_cvttps_epi32(
      BlendLanes(_mm_unpacklo_epi16(both, zero), _mm_unpackhi_epi16(both, zero), f));
  // Lanes lie in 0..65535; their low 16 bits, sign-extended, pass the signed pack unchanged.
  const __m128i low = _mm_srai_epi32(_mm_slli_epi32(t, 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, low));
}
static_assert(sizeof(Pixel8) == 4 && sizeof(Pixel16) == 8);

inline void BlendPairVector(const PixelF* pair, float f, PixelF* out) {
  const __m128 a = _mm_loadu_ps(&pair[0].alpha);
  const __m128 b = _mm_loadu_ps(&pair[1].alpha);
  _mm_storeu_ps(&out->alpha, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(f)), a));
}
static_assert(sizeof(PixelF) == 4 * sizeof(float));
#endif

// The entry below the ramp position of map value v and the fraction above it.
struct RampPlace {
  std::int32_t index;
  float fraction;
};

// The ramp position s = v * 256, brought into [0, 256] before any conversion to an integer, so
// that no map value (NaN, infinities, huge or negative floats, 16-bit channels above full scale)
// reads outside entries 0..257. Inside the range only -0 and values above 256 are affected, and
// both select the same colour as before: entry 257 repeats entry 256. The blend sits on each
// call's chain of dependent steps; these branches, almost always predicted, keep the clamp off
// it (measured faster than the branch-free form below for every interpolating lookup).
inline float RampPosition(float v) {
  float s = v * 256.0f;
  s = s > 256.0f ? 256.0f : s;
  s = s >= 0.0f ? s : 0.0f;  // false for NaN as well; keeps -0
  return s;
}

inline RampPlace RampPlaceOf(float v) {
  const float s = RampPosition(v);
  // s is never negative here, so truncation already is the floor.
  const std::int32_t i = static_cast<std::int32_t>(s);
  return {i, s - static_cast<float>(i)};
}

inline std::int32_t RampIndexOf(float v) { return static_cast<std::int32_t>(RampPosition(v)); }

#if defined(__SSE2__)
// The truncating lookup's index without branches (measured faster there): the ordered test
// clears NaN first, and then min(256, s) and max(0, s), which return s when their test is false,
// match the two comparisons of RampPosition, -0 included.
inline std::int32_t RampIndexOfVector(float v) {
  __m128 s = _mm_mul_ss(_mm_set_ss(v), _mm_set_ss(256.0f));
  s = _mm_and_ps(_mm_cmpord_ss(s, s), s);
  s = _mm_min_ss(_mm_set_ss(256.0f), s);
  return _mm_cvttss_si32(_mm_max_ss(_mm_setzero_ps(), s));
}
#endif

}  // namespace

template <class Pixel, PixelLoop kLoop>
ErrorCode LookupInterpolating(void* refcon, std::int32_t x, std::int32_t y, Pixel* /*in*/,
                              Pixel* out) {
  const auto& context = *static_cast<const LookupContext<Pixel>*>(refcon);
  const Pixel* palette = context.palette;
  const RampPlace place = RampPlaceOf(MapValue(context, x, y));
#if defined(__SSE2__)
  if constexpr (kLoop == PixelLoop::kVector) {
    BlendPairVector(palette + place.index, place.fraction, out);
    return kErrNone;
  }
#endif
  BlendPair(palette + place.index, place.fraction, out);
  return kErrNone;
}

template <class Pixel, PixelLoop kLoop>
ErrorCode LookupTruncating(void* refcon, std::int32_t x, std::int32_t y, Pixel* /*in*/,
                           Pixel* out) {
  const auto& context = *static_cast<const LookupContext<Pixel>*>(refcon);
  const float v = MapValue(context, x, y);
#if defined(__SSE2__)
  if constexpr (kLoop == PixelLoop::kVector) {
    *out = context.palette[RampIndexOfVector(v)];
    return kErrNone;
  }
#endif
  *out = context.palette[RampIndexOf(v)];
  return kErrNone;
}

#define VADOZADI_LOOKUPS(Pixel, loop)                                                            \
  template ErrorCode LookupInterpolating<Pixel, loop>(void*, std::int32_t, std::int32_t, Pixel*, \
                                                      Pixel*);                                   \
  template ErrorCode LookupTruncating<Pixel, loop>(void*, std::int32_t, std::int32_t, Pixel*,    \
                                                   Pixel*);
VADOZADI_LOOKUPS(Pixel8, PixelLoop::kVector)
VADOZADI_LOOKUPS(Pixel16, PixelLoop::kVector)
VADOZADI_LOOKUPS(PixelF, PixelLoop::kVector)
VADOZADI_LOOKUPS(Pixel8, PixelLoop::kScalar)
VADOZADI_LOOKUPS(Pixel16, PixelLoop::kScalar)
VADOZADI_LOOKUPS(PixelF, PixelLoop::kScalar)
#undef VADOZADI_LOOKUPS

// The lookups are handed to the host as its per-pixel callbacks.
static_assert(std::is_same_v<decltype(&LookupInterpolating<Pixel8>), IteratePixelFunction<Pixel8>>);
static_assert(std::is_same_v<decltype(&LookupTruncating<PixelF>), IteratePixelFunction<PixelF>>);

}  // namespace vadozadi
