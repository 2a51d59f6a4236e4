// SPDX-License-Identifier: MIT
// The scalar map: red, green, blue, alpha, luminance, lightness, hue or saturation per pixel.
#include "engine/property_map.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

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
struct PropertyTraits8 {
  using Pixel = Pixel8;
  using Wide = std::int32_t;
  static constexpr double kLuminanceScale = 3.994467662287731e-08;
  static constexpr double kLightnessScale = 5.126233499935922e-06;
  static float Scaled(Wide value) { return static_cast<float>(value) * kScale8; }
};
static_assert(PropertyTraits8::kLuminanceScale == 1.0 / (385.0 * 255.0 * 255.0));
static_assert(PropertyTraits8::kLightnessScale == 1.0 / (3.0 * 255.0 * 255.0));

struct PropertyTraits16 {
  using Pixel = Pixel16;
  using Wide = std::int32_t;
  static constexpr double kLuminanceScale = 2.4190196743259182e-12;
  static constexpr double kLightnessScale = 3.104408582051595e-10;
  static float Scaled(Wide value) { return static_cast<float>(value) * kScale16; }
};
static_assert(PropertyTraits16::kLuminanceScale == 1.0 / (385.0 * 32768.0 * 32768.0));
static_assert(PropertyTraits16::kLightnessScale == 1.0 / (3.0 * 32768.0 * 32768.0));

struct PropertyTraitsF {
  using Pixel = PixelF;
  using Wide = float;
  static constexpr double kLuminanceScale = 0.0025974025974025974;
  static constexpr double kLightnessScale = 0.3333333333333333;
  // Float channels are already on the 0..1 scale and pass through unchanged, whatever their range.
  static float Scaled(Wide value) { return value; }
};
static_assert(PropertyTraitsF::kLuminanceScale == 1.0 / 385.0);
static_assert(PropertyTraitsF::kLightnessScale == 1.0 / 3.0);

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

template <class T>
void FillMap(const Image& source, FlowProperty property, const ScalarMap& map) {
  using Pixel = typename T::Pixel;
  WithProperty<T>(property, [&source, &map](auto property_of) {
    // A source without columns may have no pixels at all: no row address to form.
    for (std::int32_t y = 0; y < source.height && source.width > 0; ++y) {
      const Pixel* source_row = PixelAddress<const Pixel>(source, 0, y);
      float* map_row = PixelAddress<float>(map, 0, y);
      for (std::int32_t x = 0; x < source.width; ++x) map_row[x] = property_of(source_row[x]);
    }
  });
}

template <class Pixel>
struct TraitsOf;
template <>
struct TraitsOf<Pixel8> {
  using Type = PropertyTraits8;
};
template <>
struct TraitsOf<Pixel16> {
  using Type = PropertyTraits16;
};
template <>
struct TraitsOf<PixelF> {
  using Type = PropertyTraitsF;
};

}  // namespace

float PixelHue(const Pixel8& pixel) { return HueOf<PropertyTraits8>(pixel); }
float PixelHue(const Pixel16& pixel) { return HueOf<PropertyTraits16>(pixel); }
float PixelHue(const PixelF& pixel) { return HueOf<PropertyTraitsF>(pixel); }

float PixelProperty(const Pixel8& pixel, FlowProperty property) {
  return PropertyOfPixel<PropertyTraits8>(pixel, property);
}
float PixelProperty(const Pixel16& pixel, FlowProperty property) {
  return PropertyOfPixel<PropertyTraits16>(pixel, property);
}
float PixelProperty(const PixelF& pixel, FlowProperty property) {
  return PropertyOfPixel<PropertyTraitsF>(pixel, property);
}

template <class Pixel>
void FillPropertyMap(const Image& source, FlowProperty property, const ScalarMap& map) {
  FillMap<typename TraitsOf<Pixel>::Type>(source, property, map);
}

template void FillPropertyMap<Pixel8>(const Image&, FlowProperty, const ScalarMap&);
template void FillPropertyMap<Pixel16>(const Image&, FlowProperty, const ScalarMap&);
template void FillPropertyMap<PixelF>(const Image&, FlowProperty, const ScalarMap&);

}  // namespace vadozadi
