// SPDX-License-Identifier: MIT
// Tests of the scalar map: every property at every depth, bit for bit, and the map's addressing.
#include "engine/property_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/image_buffer.h"

namespace vadozadi {
namespace {

std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Reference scales, written as bit patterns so the test does not share the code's literals.
const float kRef8 = std::bit_cast<float>(0x3B808081u);    // nearest float to 1/255
const float kRef16 = std::bit_cast<float>(0x38000000u);   // 1/32768
const float kRefHue = std::bit_cast<float>(0x3B360B61u);  // nearest float to 1/360

Pixel8 Argb8(int a, int r, int g, int b) {
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
          static_cast<std::uint8_t>(b)};
}
Pixel16 Argb16(int a, int r, int g, int b) {
  return {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(r),
          static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(b)};
}

TEST(PropertyMapConstants, ScalesHaveTheirExactBitPatterns) {
  // A channel of 1 yields the scale itself.
  EXPECT_EQ(Bits(PixelProperty(Argb8(0, 1, 0, 0), kPropertyRed)), 0x3B808081u);
  EXPECT_EQ(Bits(PixelProperty(Argb8(1, 0, 0, 0), kPropertyAlpha)), 0x3B808081u);
  EXPECT_EQ(Bits(PixelProperty(Argb16(0, 0, 1, 0), kPropertyGreen)), 0x38000000u);
  EXPECT_EQ(Bits(PixelProperty(Argb16(0, 0, 1, 0), kPropertySaturation)), 0x38000000u);
  // A float pixel whose hue is exactly 1 degree yields the hue scale: R 1, B 0, so h = G and
  // the nearest float to 1/60 times 60 rounds to 1.
  const PixelF one_degree{1.0f, 1.0f, 1.0f / 60.0f, 0.0f};
  ASSERT_EQ(Bits(PixelHue(one_degree)), Bits(1.0f));
  EXPECT_EQ(Bits(PixelProperty(one_degree, kPropertyHue)), 0x3B360B61u);
}

// Multiplication by the stored reciprocal, not division: these channels differ in the last bit.
TEST(PropertyMapConstants, ChannelsAreMultipliedNotDivided) {
  for (int channel : {3, 6, 7, 12, 24}) {
    SCOPED_TRACE(channel);
    const float multiplied = static_cast<float>(channel) * kRef8;
    ASSERT_NE(Bits(multiplied), Bits(static_cast<float>(channel) / 255.0f));
    EXPECT_EQ(Bits(PixelProperty(Argb8(255, channel, 0, 0), kPropertyRed)), Bits(multiplied));
    EXPECT_EQ(Bits(PixelProperty(Argb8(channel, 0, 0, 0), kPropertyAlpha)), Bits(multiplied));
    EXPECT_EQ(Bits(PixelProperty(Argb8(0, 0, channel, 0), kPropertySaturation)), Bits(multiplied));
  }
  // Magenta: 300 degrees times the hue scale is one unit in the last place above 300/360.
  const float magenta = PixelProperty(Argb8(255, 255, 0, 255), kPropertyHue);
  EXPECT_EQ(Bits(magenta), Bits(0.83333337f));
  EXPECT_EQ(Bits(magenta), Bits(std::nextafter(300.0f / 360.0f, 1.0f)));
}

struct HueRow {
  const char* label;
  Pixel8 pixel;
  float degrees;
  float map_value;
};

TEST(PixelHue, EightBitSectorsTiesAndGreys) {
  const HueRow rows[] = {
      {"red", Argb8(255, 255, 0, 0), 0.0f, 0.0f},
      {"green 120", Argb8(255, 0, 255, 0), 120.0f, 1.0f / 3.0f},
      {"blue 240", Argb8(255, 0, 0, 255), 240.0f, 2.0f / 3.0f},
      {"yellow 60", Argb8(255, 255, 255, 0), 60.0f, 1.0f / 6.0f},
      {"cyan 180", Argb8(255, 0, 255, 255), 180.0f, 0.5f},
      {"magenta 300", Argb8(255, 255, 0, 255), 300.0f, 0.83333337f},
      // h = -128 * (1/255) is negative, so 360 is added: 360 - 60 * 128/255, about 329.88.
      {"red above, blue over green", Argb8(255, 255, 0, 128),
       (-128.0f * (1.0f / 255.0f)) * 60.0f + 360.0f,
       ((-128.0f * (1.0f / 255.0f)) * 60.0f + 360.0f) * kRefHue},
      {"tie R=G>B takes green", Argb8(255, 200, 200, 100), 60.0f, 1.0f / 6.0f},
      {"tie R=B>G takes blue", Argb8(255, 200, 100, 200), 300.0f, 0.83333337f},
      {"tie G=B>R", Argb8(255, 100, 200, 200), 180.0f, 0.5f},
      {"tie R>G=B", Argb8(255, 200, 100, 100), 0.0f, 0.0f},
      {"black", Argb8(255, 0, 0, 0), 0.0f, 0.0f},
      {"grey 128", Argb8(255, 128, 128, 128), 0.0f, 0.0f},
      {"white", Argb8(255, 255, 255, 255), 0.0f, 0.0f},
      {"hue ignores alpha", Argb8(0, 0, 255, 0), 120.0f, 1.0f / 3.0f},
  };
  for (const HueRow& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Bits(PixelHue(row.pixel)), Bits(row.degrees));
    EXPECT_EQ(Bits(PixelProperty(row.pixel, kPropertyHue)), Bits(row.map_value));
  }
  EXPECT_NEAR(PixelHue(Argb8(255, 255, 0, 128)), 360.0 - 60.0 * 128.0 / 255.0, 1e-4);
}

TEST(PixelHue, SixteenBitMatchesTheSameTree) {
  const struct {
    const char* label;
    Pixel16 pixel;
    float degrees;
  } rows[] = {
      {"green", Argb16(32768, 0, 32768, 0), 120.0f},
      {"blue", Argb16(32768, 0, 0, 32768), 240.0f},
      {"magenta", Argb16(32768, 32768, 0, 32768), 300.0f},
      {"above full scale", Argb16(65535, 65535, 65535, 0), 60.0f},
      {"grey", Argb16(32768, 1000, 1000, 1000), 0.0f},
      // 60 * (-1 * (1/32768)) + 360 rounds to just below 360: an integer hue never reaches it.
      {"smallest negative angle", Argb16(32768, 32768, 0, 1),
       (-1.0f * (1.0f / 32768.0f)) * 60.0f + 360.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Bits(PixelHue(row.pixel)), Bits(row.degrees));
  }
  EXPECT_LT(PixelProperty(Argb16(32768, 32768, 0, 1), kPropertyHue), 1.0f);
}

TEST(PixelHue, FloatPixels) {
  const float denormal = 0x1p-130f;  // below the normal range; 1/denormal overflows
  ASSERT_TRUE(std::isinf(1.0f / denormal));
  // A tiny normal chroma where multiplying by the reciprocal and dividing differ in the last bit.
  const float chroma = 0x1.e6c728p-99f;
  const float difference = 0x1.54be9cp-99f;
  ASSERT_NE(Bits(difference * (1.0f / chroma)), Bits(difference / chroma));
  const struct {
    const char* label;
    PixelF pixel;
    float degrees;
  } rows[] = {
      {"green", {1.0f, 0.0f, 1.0f, 0.0f}, 120.0f},
      {"out of range channels", {1.0f, 2.0f, -1.0f, -1.0f}, 0.0f},
      // The red sector adds no offset, so a -0 difference stays -0.
      {"red sector keeps -0", {1.0f, 1.0f, -0.0f, 0.0f}, -0.0f},
      // -6e-7 degrees plus 360 rounds to 360 exactly.
      {"tiny negative angle", {1.0f, 1.0f, 0.0f, 1e-8f}, 360.0f},
      // Denormal chroma: the reciprocal is infinite, so the difference is divided instead.
      {"denormal chroma, red", {1.0f, denormal, 0.0f, 0.0f}, 0.0f},
      {"denormal chroma, magenta", {1.0f, denormal, 0.0f, denormal}, 300.0f},
      {"denormal chroma, green", {1.0f, 0.0f, denormal, denormal / 2.0f}, 150.0f},
      // A finite reciprocal keeps the multiplication: (d * (1/c)) * 60.
      {"tiny normal chroma keeps multiplying",
       {1.0f, chroma, difference, 0.0f},
       (difference * (1.0f / chroma)) * 60.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Bits(PixelHue(row.pixel)), Bits(row.degrees));
  }
  EXPECT_EQ(Bits(PixelProperty(PixelF{1.0f, 1.0f, 0.0f, 1e-8f}, kPropertyHue)), Bits(1.0f));
}

struct PropertyRow8 {
  const char* label;
  Pixel8 pixel;
  FlowProperty property;
  float expected;
};

TEST(PixelProperty, EightBit) {
  const Pixel8 red = Argb8(255, 255, 0, 0);
  const Pixel8 clear_blue = Argb8(0, 10, 20, 200);
  const PropertyRow8 rows[] = {
      {"red: red", red, kPropertyRed, 1.0f},
      {"red: green", red, kPropertyGreen, 0.0f},
      {"red: blue", red, kPropertyBlue, 0.0f},
      {"red: alpha", red, kPropertyAlpha, 1.0f},
      {"red: luminance 117/385", red, kPropertyLuminance, 117.0f / 385.0f},
      {"red: lightness 1/3", red, kPropertyLightness, 1.0f / 3.0f},
      {"red: hue", red, kPropertyHue, 0.0f},
      {"red: saturation", red, kPropertySaturation, 1.0f},
      {"white: luminance", Argb8(255, 255, 255, 255), kPropertyLuminance, 1.0f},
      {"white: lightness", Argb8(255, 255, 255, 255), kPropertyLightness, 1.0f},
      {"grey 128: luminance 128/255", Argb8(255, 128, 128, 128), kPropertyLuminance,
       128.0f / 255.0f},
      {"grey 128: lightness 128/255", Argb8(255, 128, 128, 128), kPropertyLightness,
       128.0f / 255.0f},
      {"grey 128: saturation", Argb8(255, 128, 128, 128), kPropertySaturation, 0.0f},
      {"half-transparent white: luminance 128/255", Argb8(128, 255, 255, 255), kPropertyLuminance,
       128.0f / 255.0f},
      {"clear: luminance", clear_blue, kPropertyLuminance, 0.0f},
      {"clear: lightness", clear_blue, kPropertyLightness, 0.0f},
      {"clear: red unweighted", clear_blue, kPropertyRed, 10.0f * kRef8},
      {"clear: green unweighted", clear_blue, kPropertyGreen, 20.0f * kRef8},
      {"clear: blue unweighted", clear_blue, kPropertyBlue, 200.0f * kRef8},
      // Blue largest, red smallest: (-10 * (1/190) + 4) * 60 degrees.
      {"clear: hue unweighted", clear_blue, kPropertyHue,
       ((-10.0f * (1.0f / 190.0f)) + 4.0f) * 60.0f * kRefHue},
      {"clear: saturation 190", clear_blue, kPropertySaturation, 190.0f * kRef8},
      // 117*10 + 204*20 + 64*200 = 18050, times alpha 77, in double, then one rounding.
      {"luminance exact sum", Argb8(77, 10, 20, 200), kPropertyLuminance,
       static_cast<float>(18050.0 * 77.0 * (1.0 / (385.0 * 255.0 * 255.0)))},
      {"lightness exact sum", Argb8(77, 10, 20, 200), kPropertyLightness,
       static_cast<float>(230.0 * 77.0 * (1.0 / (3.0 * 255.0 * 255.0)))},
      {"saturation of mixed", Argb8(255, 200, 50, 100), kPropertySaturation, 150.0f * kRef8},
      {"saturation, blue largest", Argb8(255, 30, 10, 240), kPropertySaturation, 230.0f * kRef8},
      {"saturation, green largest", Argb8(255, 30, 250, 40), kPropertySaturation, 220.0f * kRef8},
  };
  for (const PropertyRow8& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Bits(PixelProperty(row.pixel, row.property)), Bits(row.expected));
  }
}

TEST(PixelProperty, SixteenBitOpaqueWhiteIsExactlyOne) {
  const Pixel16 white = Argb16(32768, 32768, 32768, 32768);
  for (FlowProperty property : {kPropertyRed, kPropertyGreen, kPropertyBlue, kPropertyAlpha,
                                kPropertyLuminance, kPropertyLightness}) {
    SCOPED_TRACE(property);
    EXPECT_EQ(Bits(PixelProperty(white, property)), Bits(1.0f));
  }
  EXPECT_EQ(Bits(PixelProperty(white, kPropertyHue)), Bits(0.0f));
  EXPECT_EQ(Bits(PixelProperty(white, kPropertySaturation)), Bits(0.0f));
}

TEST(PixelProperty, SixteenBit) {
  const struct {
    const char* label;
    Pixel16 pixel;
    FlowProperty property;
    float expected;
  } rows[] = {
      {"red channel", Argb16(32768, 12345, 0, 0), kPropertyRed, 12345.0f * kRef16},
      {"above full scale", Argb16(65535, 65535, 0, 0), kPropertyRed, 65535.0f * kRef16},
      {"saturation", Argb16(32768, 30000, 100, 20000), kPropertySaturation, 29900.0f * kRef16},
      {"luminance of red", Argb16(32768, 32768, 0, 0), kPropertyLuminance, 117.0f / 385.0f},
      // 117*65535 + 204*65535 + 64*65535 = 25230975 still fits 32 bits; times alpha in double.
      {"luminance at 65535", Argb16(65535, 65535, 65535, 65535), kPropertyLuminance,
       static_cast<float>(25230975.0 * 65535.0 * (1.0 / (385.0 * 32768.0 * 32768.0)))},
      {"lightness, half alpha", Argb16(16384, 32768, 32768, 32768), kPropertyLightness, 0.5f},
      {"clear: luminance", Argb16(0, 32768, 32768, 32768), kPropertyLuminance, 0.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Bits(PixelProperty(row.pixel, row.property)), Bits(row.expected));
  }
}

TEST(PixelProperty, FloatIsUnclampedAndSinglePrecision) {
  const PixelF bright_red{1.0f, 1.5f, 0.0f, 0.0f};
  const PixelF negative{0.5f, -0.25f, -2.0f, 3.0f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* label;
    PixelF pixel;
    FlowProperty property;
    float expected;
  } rows[] = {
      {"red 1.5", bright_red, kPropertyRed, 1.5f},
      {"lightness of red 1.5", bright_red, kPropertyLightness, 0.5f},
      {"negative red", negative, kPropertyRed, -0.25f},
      {"negative green", negative, kPropertyGreen, -2.0f},
      {"blue 3", negative, kPropertyBlue, 3.0f},
      {"alpha", negative, kPropertyAlpha, 0.5f},
      {"saturation unscaled", negative, kPropertySaturation, 5.0f},
      {"saturation", PixelF{1.0f, 0.75f, 0.25f, 0.5f}, kPropertySaturation, 0.5f},
      {"white luminance", PixelF{1.0f, 1.0f, 1.0f, 1.0f}, kPropertyLuminance, 1.0f},
      {"white lightness", PixelF{1.0f, 1.0f, 1.0f, 1.0f}, kPropertyLightness, 1.0f},
      {"clear luminance", PixelF{0.0f, 1.0f, 1.0f, 1.0f}, kPropertyLuminance, 0.0f},
      // (R*117 + G*204) + B*64 in single precision; a double sum would give 0x1.3c9df8p-2.
      {"luminance sums in single", PixelF{1.0f, 0x1.0624dep-10f, 0x1.33eab4p-2f, 0x1.cca57ap-1f},
       kPropertyLuminance, 0x1.3c9dfap-2f},
      // (R + G) + B in single precision; R + (G + B) would give 0x1.555558p-2.
      {"lightness sums left to right", PixelF{1.0f, 1.0f, 0x1.01b2b2p-25f, 0x1.4f01e8p-25f},
       kPropertyLightness, 0x1.555556p-2f},
      {"alpha weighting in double", PixelF{0.3f, 0.7f, 0.7f, 0.7f}, kPropertyLightness,
       static_cast<float>(static_cast<double>((0.7f + 0.7f) + 0.7f) * static_cast<double>(0.3f) *
                          (1.0 / 3.0))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Bits(PixelProperty(row.pixel, row.property)), Bits(row.expected));
  }
  // Channels are copied whatever they hold.
  EXPECT_TRUE(std::isnan(PixelProperty(PixelF{1.0f, nan, 0.0f, 0.0f}, kPropertyRed)));
  EXPECT_EQ(Bits(PixelProperty(PixelF{1.0f, -0.0f, 0.0f, 0.0f}, kPropertyRed)), Bits(-0.0f));
}

// A property outside 1..8, such as the 0 of a failed parameter read, is read as luminance.
TEST(PixelProperty, OutOfRangePropertyIsLuminance) {
  const Pixel8 p8 = Argb8(200, 10, 120, 250);
  const Pixel16 p16 = Argb16(20000, 100, 30000, 7);
  const PixelF pf{0.5f, 0.2f, 0.9f, 0.4f};
  for (FlowProperty property : {0, -1, 9, 1000, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(property);
    EXPECT_EQ(Bits(PixelProperty(p8, property)), Bits(PixelProperty(p8, kPropertyLuminance)));
    EXPECT_EQ(Bits(PixelProperty(p16, property)), Bits(PixelProperty(p16, kPropertyLuminance)));
    EXPECT_EQ(Bits(PixelProperty(pf, property)), Bits(PixelProperty(pf, kPropertyLuminance)));
  }
  EXPECT_NE(Bits(PixelProperty(p8, kPropertyLuminance)), Bits(PixelProperty(p8, kPropertyRed)));
}

// ---------------------------------------------------------------------------------------
// Filling the map

constexpr std::uint32_t kSentinel = 0x7FC0DEADu;  // a NaN no property computes here

template <class Pixel>
Pixel SourcePixel(int x, int y);
template <>
Pixel8 SourcePixel<Pixel8>(int x, int y) {
  return Argb8(255 - 20 * y, 30 * x + 7, 11 * y + 3 * x, 250 - 40 * x);
}
template <>
Pixel16 SourcePixel<Pixel16>(int x, int y) {
  return Argb16(32768 - 1000 * y, 5000 * x + 9, 3000 * y, 32000 - 7000 * x);
}
template <>
PixelF SourcePixel<PixelF>(int x, int y) {
  return {1.0f - 0.125f * static_cast<float>(y), 0.3f * static_cast<float>(x) - 0.2f,
          0.1f * static_cast<float>(y), 1.1f - 0.25f * static_cast<float>(x)};
}

// The source pixels over a buffer whose rows are row_bytes apart; a negative stride stores row
// 0 last. The padding holds 0xCD bytes.
template <class Pixel>
test::ImageBuffer SourceImage(int width, int height, int row_bytes) {
  const int stride = row_bytes < 0 ? -row_bytes : row_bytes;
  const int bpp = static_cast<int>(sizeof(Pixel));
  test::ImageBuffer source = test::ImageBuffer::Make(bpp, width, height, stride - width * bpp,
                                                     std::byte{0xCD}, row_bytes < 0);
  source.Fill<Pixel>(SourcePixel<Pixel>);
  return source;
}

// A map of row_cells cells a row, every cell kSentinel until written.
struct MapImage {
  test::ImageBuffer buffer;
  const Image& image;

  MapImage(int width, int height, int row_cells)
      : buffer(test::ImageBuffer::Make(4, width, height, (row_cells - width) * 4)),
        image(buffer.image) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < row_cells; ++x) {
        std::memcpy(buffer.Row(y) + 4 * x, &kSentinel, 4);
      }
    }
  }
  MapImage(const MapImage&) = delete;
  MapImage& operator=(const MapImage&) = delete;
  std::uint32_t Cell(int x, int y) const {
    std::uint32_t cell;
    std::memcpy(&cell, buffer.Row(y) + 4 * x, 4);
    return cell;
  }
  // Every cell, padding included, row by row.
  std::vector<std::uint32_t> Cells() const {
    std::vector<std::uint32_t> cells;
    const int row_cells = image.row_bytes / 4;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < row_cells; ++x) cells.push_back(Cell(x, y));
    }
    return cells;
  }
};

template <class Pixel>
void CheckFill(int source_row_bytes) {
  constexpr int kWidth = 4;
  constexpr int kHeight = 3;
  const test::ImageBuffer source = SourceImage<Pixel>(kWidth, kHeight, source_row_bytes);
  for (FlowProperty property = 0; property <= 9; ++property) {
    SCOPED_TRACE(property);
    // Wider and taller than the source, with padded rows: everything beyond stays untouched.
    MapImage map(kWidth + 2, kHeight + 2, kWidth + 5);
    FillPropertyMap<Pixel>(source.image, property, map.image);
    for (int y = 0; y < kHeight + 2; ++y) {
      for (int x = 0; x < kWidth + 5; ++x) {
        const std::uint32_t expected = x < kWidth && y < kHeight
                                           ? Bits(PixelProperty(SourcePixel<Pixel>(x, y), property))
                                           : kSentinel;
        ASSERT_EQ(map.Cell(x, y), expected) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(FillPropertyMap, EveryDepthPaddedAndUpsideDownSources) {
  for (int padding : {0, 3}) {
    SCOPED_TRACE(padding);
    CheckFill<Pixel8>(4 * 4 + 4 * padding);
    CheckFill<Pixel8>(-(4 * 4 + 4 * padding));
    CheckFill<Pixel16>(4 * 8 + 8 * padding);
    CheckFill<Pixel16>(-(4 * 8 + 8 * padding));
    CheckFill<PixelF>(4 * 16 + 16 * padding);
    CheckFill<PixelF>(-(4 * 16 + 16 * padding));
  }
}

TEST(FillPropertyMap, EmptySourceWritesNothing) {
  const test::ImageBuffer source = SourceImage<Pixel8>(0, 0, 16);
  MapImage map(2, 2, 2);
  FillPropertyMap<Pixel8>(source.image, kPropertyRed, map.image);
  for (std::uint32_t cell : map.Cells()) EXPECT_EQ(cell, kSentinel);
}

// Hue of whole maps in the vector form against the scalar form, built on every target, which
// takes one pixel at a time through PixelHue (proved by the tables above). The vector form
// fills groups of pixels, so every group position and row tail has to give the same bits.

// Fills a map of the pixels laid out width to a row (the last row padded with copies of the
// first pixel) in both forms and compares every cell.
template <class Pixel>
void CheckHueMap(const std::vector<Pixel>& pixels, int width) {
  const int height = static_cast<int>((pixels.size() + static_cast<std::size_t>(width) - 1) /
                                      static_cast<std::size_t>(width));
  std::vector<Pixel> laid_out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                              pixels.front());
  std::copy(pixels.begin(), pixels.end(), laid_out.begin());
  test::ImageBuffer source =
      test::ImageBuffer::Make(static_cast<int>(sizeof(Pixel)), width, height, 0);
  source.Fill<Pixel>([&](std::int32_t x, std::int32_t y) {
    return laid_out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
  });
  MapImage vector(width, height, width);
  MapImage scalar(width, height, width);
  FillPropertyMap<Pixel>(source.image, kPropertyHue, vector.image, PixelLoop::kVector);
  FillPropertyMap<Pixel>(source.image, kPropertyHue, scalar.image, PixelLoop::kScalar);
  const std::vector<std::uint32_t> vector_cells = vector.Cells();
  const std::vector<std::uint32_t> scalar_cells = scalar.Cells();
  int mismatches = 0;
  for (std::size_t i = 0; i < laid_out.size() && mismatches < 10; ++i) {
    const Pixel& p = laid_out[i];
    const std::uint32_t expected = scalar_cells[i];
    const std::uint32_t actual = vector_cells[i];
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << "pixel " << i << " (" << +p.red << ", " << +p.green << ", " << +p.blue
                    << "): " << std::hex << actual << " instead of " << expected;
    }
  }
}

TEST(FillPropertyMapHue, EveryEightBitColourMatchesTheScalarForm) {
  // All 2^24 colours with varying alpha; 4093 columns put each colour at every position of a
  // group and leave a tail of one to three pixels at the end of every row.
  std::vector<Pixel8> pixels;
  pixels.reserve(std::size_t{1} << 24);
  for (int rgb = 0; rgb < (1 << 24); ++rgb) {
    pixels.push_back(Argb8(rgb * 7, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
  }
  CheckHueMap(pixels, 4093);
}

// Channel values where the tree's tests or the arithmetic turn: ends of the range, full scale,
// neighbours of each other.
TEST(FillPropertyMapHue, SixteenBitColoursMatchTheScalarForm) {
  const int levels[] = {0,     1,     2,     3,     127,   128,   255,   256,   4095,
                        16384, 32766, 32767, 32768, 32769, 40000, 65533, 65534, 65535};
  std::vector<Pixel16> pixels;
  for (int r : levels) {
    for (int g : levels) {
      for (int b : levels) pixels.push_back(Argb16(32768, r, g, b));
    }
  }
  // And a dense random sample of the whole 16-bit cube.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> channel(0, 65535);
  for (int i = 0; i < 1 << 21; ++i) {
    pixels.push_back(Argb16(channel(random), channel(random), channel(random), channel(random)));
  }
  for (int width : {1, 3, 4, 5, 1021}) {
    SCOPED_TRACE(width);
    CheckHueMap(pixels, width);
  }
}

TEST(FillPropertyMapHue, FloatColoursMatchTheScalarFormBitForBit) {
  // Signed zeros, denormals (whose chroma overflows the reciprocal), infinities, NaNs of both
  // signs and other payloads, ties and ordinary values.
  const float specials[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            1e-39f,
                            std::numeric_limits<float>::min(),
                            1e-8f,
                            0.25f,
                            0.5f,
                            1.0f,
                            1.5f,
                            -0.75f,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::bit_cast<float>(0x7FA00001u),
                            std::bit_cast<float>(0xFFC12345u)};
  std::vector<PixelF> pixels;
  for (float r : specials) {
    for (float g : specials) {
      for (float b : specials) pixels.push_back({1.0f, r, g, b});
    }
  }
  std::mt19937 random(13);
  std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 1 << 20; ++i) {
    pixels.push_back({1.0f, unit(random), unit(random), unit(random)});
    pixels.push_back({1.0f, std::bit_cast<float>(bits(random)), std::bit_cast<float>(bits(random)),
                      std::bit_cast<float>(bits(random))});
  }
  for (int width : {1, 2, 4, 7, 1023}) {
    SCOPED_TRACE(width);
    CheckHueMap(pixels, width);
  }
}

}  // namespace
}  // namespace vadozadi
