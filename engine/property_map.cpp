// SPDX-License-Identifier: MIT
// The scalar map: red, green, blue, alpha, luminance, lightness, hue or saturation per pixel.
#include "engine/property_map.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vadozadi {
namespace {

// The single-precision value nearest to 1/255; applied by multiplication, which differs in the
// last bit from a division by 255 for about half of all channel values.
inline constexpr float kScale8 = 0.003921569f;
static_assert(std::bit_cast<std::uint32_t>(kScale8) == 0x3B808081u);
inline constexpr float kScale16 = 0.000030517578125f;  // 1/32768, exact
static_assert(std::bit_cast<std::uint32_t>(kScale16) == 0x38000000u);
// The single-precision value nearest to 1/360: degrees to map value.
inline constexpr float kHueScale = 0.0027777778f;
static_assert(std::bit_cast<std::uint32_t>(kHueScale) == 0x3B360B61u);

// Luminance weights; 385 is their sum, so opaque white has luminance 1.
inline constexpr std::int32_t kWeightRed = 117;
inline constexpr std::int32_t kWeightGreen = 204;
inline constexpr std::int32_t kWeightBlue = 64;

// The per-depth differences. Integer depths form sums and differences exactly in 32-bit
// integers (Wide); float pixels work in single precision. The alpha-weighted luminance and
// lightness scales fold 1/385 or 1/3 and 1/(full scale)^2 into one double.
template <class Pixel>
struct PropertyTraits;

template <>
struct PropertyTraits<Pixel8> {
  using Pixel = Pixel8;
  using Wide = std::int32_t;
  static constexpr double kLuminanceScale = 3.994467662287731e-08;
  static constexpr double kLightnessScale = 5.126233499935922e-06;
  static float Scaled(Wide value) { return static_cast<float>(value) * kScale8; }
};
static_assert(PropertyTraits<Pixel8>::kLuminanceScale == 1.0 / (385.0 * 255.0 * 255.0));
static_assert(PropertyTraits<Pixel8>::kLightnessScale == 1.0 / (3.0 * 255.0 * 255.0));

template <>
struct PropertyTraits<Pixel16> {
  using Pixel = Pixel16;
  using Wide = std::int32_t;
  static constexpr double kLuminanceScale = 2.4190196743259182e-12;
  static constexpr double kLightnessScale = 3.104408582051595e-10;
  static float Scaled(Wide value) { return static_cast<float>(value) * kScale16; }
};
static_assert(PropertyTraits<Pixel16>::kLuminanceScale == 1.0 / (385.0 * 32768.0 * 32768.0));
static_assert(PropertyTraits<Pixel16>::kLightnessScale == 1.0 / (3.0 * 32768.0 * 32768.0));

template <>
struct PropertyTraits<PixelF> {
  using Pixel = PixelF;
  using Wide = float;
  static constexpr double kLuminanceScale = 0.0025974025974025974;
  static constexpr double kLightnessScale = 0.3333333333333333;
  // Float channels are already on the 0..1 scale and pass through unchanged, whatever their range.
  static float Scaled(Wide value) { return value; }
};
static_assert(PropertyTraits<PixelF>::kLuminanceScale == 1.0 / 385.0);
static_assert(PropertyTraits<PixelF>::kLightnessScale == 1.0 / 3.0);

template <class T>
using Wide = typename T::Wide;

// Largest minus smallest of R, G and B, with the hue's difference and sector offset, all chosen
// by strict greater-than tests so that ties and unordered floats take the documented branches.
template <class T>
struct Chroma {
  Wide<T> chroma;
  Wide<T> difference;
  float offset;  // 0 for red, 2 for green, 4 for blue
};

template <class T>
Chroma<T> ChromaOf(const typename T::Pixel& pixel) {
  const Wide<T> r = static_cast<Wide<T>>(pixel.red);
  const Wide<T> g = static_cast<Wide<T>>(pixel.green);
  const Wide<T> b = static_cast<Wide<T>>(pixel.blue);
  if (r > g) {
    if (r > b) return {r - (g > b ? b : g), g - b, 0.0f};
    return {b - g, r - g, 4.0f};
  }
  if (g > b) return {g - (b > r ? r : b), b - r, 2.0f};
  return {b - r, r - g, 4.0f};
}

template <class T>
float HueOf(const typename T::Pixel& pixel) {
  const Chroma<T> c = ChromaOf<T>(pixel);
  if (c.chroma == Wide<T>{0}) return 0.0f;
  const float chroma = static_cast<float>(c.chroma);
  const float difference = static_cast<float>(c.difference);
  const float reciprocal = 1.0f / chroma;
  float h = difference * reciprocal;
  if constexpr (std::is_floating_point_v<Wide<T>>) {
    // A denormal chroma overflows the reciprocal; only then divide, so that the hue stays a
    // number and every other pixel keeps the multiplication.
    if (!std::isfinite(reciprocal)) h = difference / chroma;
  }
  // The red sector adds nothing: adding 0 would turn a -0 product into +0.
  if (c.offset != 0.0f) h = h + c.offset;
  float degrees = h * 60.0f;
  if (degrees < 0.0f) degrees = degrees + 360.0f;
  return degrees;
}

template <class T>
float LuminanceOf(const typename T::Pixel& pixel) {
  const Wide<T> sum = (static_cast<Wide<T>>(pixel.red) * static_cast<Wide<T>>(kWeightRed) +
                       static_cast<Wide<T>>(pixel.green) * static_cast<Wide<T>>(kWeightGreen)) +
                      static_cast<Wide<T>>(pixel.blue) * static_cast<Wide<T>>(kWeightBlue);
  return static_cast<float>(static_cast<double>(sum) * static_cast<double>(pixel.alpha) *
                            T::kLuminanceScale);
}

template <class T>
float LightnessOf(const typename T::Pixel& pixel) {
  const Wide<T> sum = (static_cast<Wide<T>>(pixel.red) + static_cast<Wide<T>>(pixel.green)) +
                      static_cast<Wide<T>>(pixel.blue);
  return static_cast<float>(static_cast<double>(sum) * static_cast<double>(pixel.alpha) *
                            T::kLightnessScale);
}

// One function object per property, so the choice is made once per map, not per pixel.
template <class T, FlowProperty kProperty>
struct PropertyOf {
  float operator()(const typename T::Pixel& pixel) const {
    if constexpr (kProperty == kPropertyRed) {
      return T::Scaled(static_cast<Wide<T>>(pixel.red));
    } else if constexpr (kProperty == kPropertyGreen) {
      return T::Scaled(static_cast<Wide<T>>(pixel.green));
    } else if constexpr (kProperty == kPropertyBlue) {
      return T::Scaled(static_cast<Wide<T>>(pixel.blue));
    } else if constexpr (kProperty == kPropertyAlpha) {
      return T::Scaled(static_cast<Wide<T>>(pixel.alpha));
    } else if constexpr (kProperty == kPropertyLightness) {
      return LightnessOf<T>(pixel);
    } else if constexpr (kProperty == kPropertyHue) {
      return HueOf<T>(pixel) * kHueScale;
    } else if constexpr (kProperty == kPropertySaturation) {
      return T::Scaled(ChromaOf<T>(pixel).chroma);
    } else {
      return LuminanceOf<T>(pixel);
    }
  }
};

// Calls fn with the function object of the property; anything outside 1..8 (a failed
// parameter read leaves 0) is read as luminance, the popup's default.
template <class T, class Fn>
decltype(auto) WithProperty(FlowProperty property, Fn&& fn) {
  switch (property) {
    case kPropertyRed:
      return fn(PropertyOf<T, kPropertyRed>{});
    case kPropertyGreen:
      return fn(PropertyOf<T, kPropertyGreen>{});
    case kPropertyBlue:
      return fn(PropertyOf<T, kPropertyBlue>{});
    case kPropertyAlpha:
      return fn(PropertyOf<T, kPropertyAlpha>{});
    case kPropertyLightness:
      return fn(PropertyOf<T, kPropertyLightness>{});
    case kPropertyHue:
      return fn(PropertyOf<T, kPropertyHue>{});
    case kPropertySaturation:
      return fn(PropertyOf<T, kPropertySaturation>{});
    default:
      return fn(PropertyOf<T, kPropertyLuminance>{});
  }
}

template <class T>
float PropertyOfPixel(const typename T::Pixel& pixel, FlowProperty property) {
  return WithProperty<T>(property, [&pixel](auto property_of) { return property_of(pixel); });
}

#if defined(__SSE2__)
// Lanes of mask (all ones or all zeros) take yes, the others no.
inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// HueOf times the hue scale for four pixels at once, with the decision tree turned into lane
// masks: every lane picks the operands that its branch of the tree would use and then does that
// branch's operations in the same order and precision, so each lane is bit for bit HueOf's
// result. Integer channels arrive as floats; they and their differences are small integers,
// exact in single precision, so the comparisons and differences equal the integer ones.
template <bool kFloatChannels>
inline __m128 HueLanes(__m128 r, __m128 g, __m128 b) {
  const __m128 r_above_g = _mm_cmpgt_ps(r, g);
  const __m128 r_above_b = _mm_cmpgt_ps(r, b);
  const __m128 g_above_b = _mm_cmpgt_ps(g, b);
  const __m128 red = _mm_and_ps(r_above_g, r_above_b);
  const __m128 green = _mm_andnot_ps(r_above_g, g_above_b);
  __m128 chroma;
  if constexpr (kFloatChannels) {
    // Blue largest: b - g when r > g, b - r otherwise.
    const __m128 largest = Select(red, r, Select(green, g, b));
    const __m128 smallest =
        Select(red, Select(g_above_b, b, g),
               Select(green, Select(_mm_cmpgt_ps(b, r), r, b), Select(r_above_g, g, r)));
    chroma = _mm_sub_ps(largest, smallest);
  } else {
    // Integers have no NaN or signed zero, and the tree always subtracts the smallest channel
    // from the largest, ties giving equal values.
    chroma = _mm_sub_ps(_mm_max_ps(_mm_max_ps(r, g), b), _mm_min_ps(_mm_min_ps(r, g), b));
  }
  // Blue's difference is r - g on both of its branches.
  const __m128 difference =
      Select(red, _mm_sub_ps(g, b), Select(green, _mm_sub_ps(b, r), _mm_sub_ps(r, g)));
  // Grey lanes end as 0; dividing them by 1 instead of 0 raises no flag on their behalf.
  const __m128 grey = _mm_cmpeq_ps(chroma, _mm_setzero_ps());
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 divisor = Select(grey, one, chroma);
  const __m128 reciprocal = _mm_div_ps(one, divisor);
  __m128 h = _mm_mul_ps(difference, reciprocal);
  if constexpr (kFloatChannels) {
    // Not finite: |reciprocal| is infinite or NaN, so it does not compare below infinity.
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), reciprocal);
    const __m128 finite =
        _mm_cmplt_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::infinity()));
    if (_mm_movemask_ps(finite) != 0xF) {
      h = Select(finite, h, _mm_div_ps(difference, divisor));
    }
  }
  const __m128 offset = Select(green, _mm_set1_ps(2.0f), _mm_set1_ps(4.0f));
  h = Select(red, h, _mm_add_ps(h, offset));
  __m128 degrees = _mm_mul_ps(h, _mm_set1_ps(60.0f));
  const __m128 negative = _mm_cmplt_ps(degrees, _mm_setzero_ps());
  degrees = Select(negative, _mm_add_ps(degrees, _mm_set1_ps(360.0f)), degrees);
  degrees = _mm_andnot_ps(grey, degrees);
  return _mm_mul_ps(degrees, _mm_set1_ps(kHueScale));
}

// Hue map values of four adjacent pixels.
inline __m128 HueOfFour(const Pixel8* pixels) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 8), low_byte));
  const __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 16), low_byte));
  const __m128 b = _mm_cvtepi32_ps(_mm_srli_epi32(v, 24));
  return HueLanes<false>(r, g, b);
}

inline __m128 HueOfFour(const Pixel16* pixels) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 2));
  // Two rounds of interleaving gather the channels: a0..a3 r0..r3, then g0..g3 b0..b3.
  const __m128i t0 = _mm_unpacklo_epi16(v0, v1);
  const __m128i t1 = _mm_unpackhi_epi16(v0, v1);
  const __m128i alpha_red = _mm_unpacklo_epi16(t0, t1);
  const __m128i green_blue = _mm_unpackhi_epi16(t0, t1);
  const __m128i zero = _mm_setzero_si128();
  const __m128 r = _mm_cvtepi32_ps(_mm_unpackhi_epi16(alpha_red, zero));
  const __m128 g = _mm_cvtepi32_ps(_mm_unpacklo_epi16(green_blue, zero));
  const __m128 b = _mm_cvtepi32_ps(_mm_unpackhi_epi16(green_blue, zero));
  return HueLanes<false>(r, g, b);
}

inline __m128 HueOfFour(const PixelF* pixels) {
  __m128 p0 = _mm_loadu_ps(&pixels[0].alpha);
  __m128 p1 = _mm_loadu_ps(&pixels[1].alpha);
  __m128 p2 = _mm_loadu_ps(&pixels[2].alpha);
  __m128 p3 = _mm_loadu_ps(&pixels[3].alpha);
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // p1 red, p2 green, p3 blue
  return HueLanes<true>(p1, p2, p3);
}
static_assert(sizeof(PixelF) == 4 * sizeof(float));
#endif

// One row of the map; in the vector form hue, the costliest property, goes four pixels at a
// time where it can.
template <class T, class PropertyFn>
void FillRow(PropertyFn property_of, const typename T::Pixel* source_row, float* map_row,
             std::int32_t width, [[maybe_unused]] PixelLoop loop) {
  std::int32_t x = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<PropertyFn, PropertyOf<T, kPropertyHue>>) {
    if (loop == PixelLoop::kVector) {
      for (; x < width - 3; x += 4) _mm_storeu_ps(map_row + x, HueOfFour(source_row + x));
    }
  }
#endif
  for (; x < width; ++x) map_row[x] = property_of(source_row[x]);
}

template <class T>
void FillMap(const Image& source, FlowProperty property, const ScalarMap& map, PixelLoop loop) {
  using Pixel = typename T::Pixel;
  WithProperty<T>(property, [&source, &map, loop](auto property_of) {
    const std::int32_t width = source.width;
    // A source without columns may have no pixels at all: no row address to form.
    for (std::int32_t y = 0; y < source.height && width > 0; ++y) {
      FillRow<T>(property_of, PixelAddress<const Pixel>(source, 0, y),
                 PixelAddress<float>(map, 0, y), width, loop);
    }
  });
}

}  // namespace

float PixelHue(const Pixel8& pixel) { return HueOf<PropertyTraits<Pixel8>>(pixel); }
float PixelHue(const Pixel16& pixel) { return HueOf<PropertyTraits<Pixel16>>(pixel); }
float PixelHue(const PixelF& pixel) { return HueOf<PropertyTraits<PixelF>>(pixel); }

float PixelProperty(const Pixel8& pixel, FlowProperty property) {
  return PropertyOfPixel<PropertyTraits<Pixel8>>(pixel, property);
}
float PixelProperty(const Pixel16& pixel, FlowProperty property) {
  return PropertyOfPixel<PropertyTraits<Pixel16>>(pixel, property);
}
float PixelProperty(const PixelF& pixel, FlowProperty property) {
  return PropertyOfPixel<PropertyTraits<PixelF>>(pixel, property);
}

template <class Pixel>
void FillPropertyMap(const Image& source, FlowProperty property, const ScalarMap& map,
                     PixelLoop loop) {
  FillMap<PropertyTraits<Pixel>>(source, property, map, loop);
}

template void FillPropertyMap<Pixel8>(const Image&, FlowProperty, const ScalarMap&, PixelLoop);
template void FillPropertyMap<Pixel16>(const Image&, FlowProperty, const ScalarMap&, PixelLoop);
template void FillPropertyMap<PixelF>(const Image&, FlowProperty, const ScalarMap&, PixelLoop);

}  // namespace vadozadi
