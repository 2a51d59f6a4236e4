// SPDX-License-Identifier: MIT
// Tests of the per-pixel lookups: entry selection, blending, range safety and map extent.
#include "engine/palette_lookup.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/property_map.h"
#include "tests/support/image_buffer.h"

namespace vadozadi {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

// A ramp whose entries are all distinct, and a poison no entry or blend of entries can equal.
template <class Pixel>
Pixel RampEntry(int i);
template <>
Pixel8 RampEntry<Pixel8>(int i) {
  return {255, static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(1 + 100 * (i / 256)),
          7};
}
template <>
Pixel16 RampEntry<Pixel16>(int i) {
  return {32768, static_cast<std::uint16_t>(100 * i), static_cast<std::uint16_t>(1000 + i), 7};
}
template <>
PixelF RampEntry<PixelF>(int i) {
  return {1.0f, static_cast<float>(i) * 0.00390625f, 0.5f, -0.25f};
}

template <class Pixel>
Pixel Poison();
template <>
Pixel8 Poison<Pixel8>() {
  return {0xAB, 0xCD, 0xEF, 0x99};
}
template <>
Pixel16 Poison<Pixel16>() {
  return {0xABCD, 0xEF01, 0x2345, 0x9999};
}
template <>
PixelF Poison<PixelF>() {
  return {kNaN, kNaN, kNaN, kNaN};
}

template <class Pixel>
bool SameBits(const Pixel& a, const Pixel& b) {
  return std::memcmp(&a, &b, sizeof(Pixel)) == 0;
}

template <class Pixel>
std::string Describe(const Pixel& p) {
  std::ostringstream out;
  out << "{" << +p.alpha << ", " << +p.red << ", " << +p.green << ", " << +p.blue << "}";
  return out.str();
}

// 258 entries with guard entries of poison on both sides, so that a read outside 0..257 shows
// up in the output (for float pixels even with a blend fraction of 0: NaN * 0 is NaN).
template <class Pixel>
struct GuardedPalette {
  static constexpr int kGuard = 64;
  std::vector<Pixel> storage;

  GuardedPalette() : storage(kGuard + kPaletteSize + kGuard, Poison<Pixel>()) {
    for (int i = 0; i < kPaletteSampleCount; ++i) Entry(i) = RampEntry<Pixel>(i);
    Entry(257) = Entry(256);
  }
  Pixel& Entry(int i) { return storage[static_cast<std::size_t>(kGuard + i)]; }
  const Pixel* Entries() const { return storage.data() + kGuard; }
};

// A float map with padded rows: the three cells beyond the width hold 0x3F3F3F3F (0.747), a
// value no test expects.
struct Map {
  int width;
  int height;
  test::ImageBuffer buffer;
  const Image& image;

  Map(int map_width, int map_height, float fill = 0.0f)
      : width(map_width),
        height(map_height),
        buffer(test::ImageBuffer::Make(4, map_width, map_height, 3 * 4, std::byte{0x3F})),
        image(buffer.image) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) At(x, y) = fill;
    }
  }
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  float& At(int x, int y) { return buffer.At<float>(x, y); }
};

template <class Pixel>
LookupContext<Pixel> ContextFor(const GuardedPalette<Pixel>& palette, const Map& map) {
  return {palette.Entries(), &map.image, nullptr, nullptr, map.width, map.height};
}

template <class Pixel>
using LookupFunction = ErrorCode (*)(void*, std::int32_t, std::int32_t, Pixel*, Pixel*);

// Runs one lookup the way the host's iteration does and checks that it returns 0.
template <class Pixel>
Pixel CallLookup(LookupFunction<Pixel> lookup, LookupContext<Pixel>& context, std::int32_t x,
                 std::int32_t y, Pixel in = Poison<Pixel>()) {
  Pixel out = Poison<Pixel>();
  EXPECT_EQ(lookup(&context, x, y, &in, &out), kErrNone);
  return out;
}

template <class Pixel>
class PaletteLookupDepth : public ::testing::Test {};
using PixelTypes = ::testing::Types<Pixel8, Pixel16, PixelF>;
TYPED_TEST_SUITE(PaletteLookupDepth, PixelTypes);

struct SelectRow {
  const char* label;
  float value;
  int entry;
};

// Values that select one entry whole in both modes.
TYPED_TEST(PaletteLookupDepth, ValuesSelectingOneEntry) {
  using Pixel = TypeParam;
  const SelectRow rows[] = {
      {"0 is entry 0", 0.0f, 0},
      {"-0", -0.0f, 0},
      {"1.0 is entry 256", 1.0f, 256},
      {"one ulp above 1.0", std::nextafter(1.0f, 2.0f), 256},
      {"1.0001 (smoothing rounding)", 1.0001f, 256},
      {"0.5 is entry 128", 0.5f, 128},
      {"s = 100", 100.0f / 256.0f, 100},
      {"s = 256.5", 256.5f / 256.0f, 256},
      {"s = 257.5", 257.5f / 256.0f, 256},
      {"NaN", kNaN, 0},
      {"negative NaN", -kNaN, 0},
      {"+inf", kInf, 256},
      {"-inf", -kInf, 0},
      {"largest float", kMax, 256},
      {"most negative float", -kMax, 0},
      {"1e30", 1e30f, 256},
      {"-0.5", -0.5f, 0},
      {"slightly negative", -1e-10f, 0},
      {"2.0", 2.0f, 256},
      // 16-bit channels above the 32768 full scale give values up to 65535/32768.
      {"16-bit 65535 red", PixelProperty(Pixel16{32768, 65535, 0, 0}, kPropertyRed), 256},
      {"16-bit 65535 luminance",
       PixelProperty(Pixel16{65535, 65535, 65535, 65535}, kPropertyLuminance), 256},
  };
  const GuardedPalette<Pixel> palette;
  for (const SelectRow& row : rows) {
    SCOPED_TRACE(row.label);
    Map map(1, 1, row.value);
    auto context = ContextFor(palette, map);
    const Pixel& expected = palette.Entries()[row.entry];
    const Pixel truncated = CallLookup<Pixel>(LookupTruncating<Pixel>, context, 0, 0);
    EXPECT_TRUE(SameBits(truncated, expected)) << Describe(truncated);
    const Pixel blended = CallLookup<Pixel>(LookupInterpolating<Pixel>, context, 0, 0);
    EXPECT_TRUE(SameBits(blended, expected)) << Describe(blended);
  }
}

// Truncation, not rounding: every s from 128 up to 129 selects entry 128.
TYPED_TEST(PaletteLookupDepth, TruncatingTakesTheEntryAtOrBelow) {
  using Pixel = TypeParam;
  const GuardedPalette<Pixel> palette;
  for (float s : {128.0f, 128.5f, std::nextafter(129.0f, 0.0f), 0.999f, 255.999f}) {
    SCOPED_TRACE(s);
    Map map(1, 1, s / 256.0f);
    auto context = ContextFor(palette, map);
    const Pixel out = CallLookup<Pixel>(LookupTruncating<Pixel>, context, 0, 0);
    EXPECT_TRUE(SameBits(out, palette.Entries()[static_cast<int>(s)])) << Describe(out);
  }
}

// The output depends only on the map value, not on the input pixel or the position.
TYPED_TEST(PaletteLookupDepth, InputPixelIsIgnored) {
  using Pixel = TypeParam;
  const GuardedPalette<Pixel> palette;
  Map map(2, 1, 77.25f / 256.0f);
  auto context = ContextFor(palette, map);
  for (auto lookup : {LookupTruncating<Pixel>, LookupInterpolating<Pixel>}) {
    const Pixel first = CallLookup<Pixel>(lookup, context, 0, 0, RampEntry<Pixel>(3));
    const Pixel second = CallLookup<Pixel>(lookup, context, 1, 0, RampEntry<Pixel>(200));
    EXPECT_TRUE(SameBits(first, second)) << Describe(first) << " " << Describe(second);
  }
}

// The extent is the part of the map holding values: positions beyond it read the nearest cell
// inside it, and an empty extent reads 0.
TYPED_TEST(PaletteLookupDepth, ExtentClampsTheCellRead) {
  using Pixel = TypeParam;
  const GuardedPalette<Pixel> palette;
  Map map(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) map.At(x, y) = static_cast<float>(10 + 10 * x + 100 * y) / 256.0f;
  }
  auto context = ContextFor(palette, map);
  context.extent_width = 3;
  context.extent_height = 2;
  const struct {
    const char* label;
    std::int32_t x, y;
    int entry;
  } rows[] = {
      {"inside", 1, 0, 20},
      {"last cell of the extent", 2, 1, 130},
      {"map cell beyond the extent is not read", 3, 2, 130},
      {"right of the extent", 9, 1, 130},
      {"below the extent", 1, 7, 120},
      {"far beyond", 1 << 30, 1 << 30, 130},
      {"negative x", -1, 1, 110},
      {"negative y", 2, -5, 30},
      {"both negative", std::numeric_limits<std::int32_t>::min(), -1, 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    for (auto lookup : {LookupTruncating<Pixel>, LookupInterpolating<Pixel>}) {
      const Pixel out = CallLookup<Pixel>(lookup, context, row.x, row.y);
      EXPECT_TRUE(SameBits(out, palette.Entries()[row.entry])) << Describe(out);
    }
  }
  for (auto extent : {std::pair{0, 2}, std::pair{3, 0}, std::pair{-1, 5}, std::pair{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "extent " << extent.first << "x" << extent.second);
    context.extent_width = extent.first;
    context.extent_height = extent.second;
    for (auto lookup : {LookupTruncating<Pixel>, LookupInterpolating<Pixel>}) {
      for (auto [x, y] : {std::pair{0, 0}, std::pair{2, 1}, std::pair{-3, 9}}) {
        const Pixel out = CallLookup<Pixel>(lookup, context, x, y);
        EXPECT_TRUE(SameBits(out, palette.Entries()[0])) << Describe(out);
      }
    }
  }
}

// Every value a map can hold, sampled across the float bit patterns: the truncating lookup
// copies an entry of the ramp, never a guard.
TYPED_TEST(PaletteLookupDepth, NoMapValueReadsOutsideThePalette) {
  using Pixel = TypeParam;
  const GuardedPalette<Pixel> palette;
  Map map(1, 1);
  auto context = ContextFor(palette, map);
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65537 * 13) {
    map.At(0, 0) = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    const Pixel out = CallLookup<Pixel>(LookupTruncating<Pixel>, context, 0, 0);
    bool found = false;
    for (int i = 0; i < kPaletteSize && !found; ++i) found = SameBits(out, palette.Entries()[i]);
    ASSERT_TRUE(found) << std::hex << bits << " gave " << Describe(out);
  }
}

// Float blends are finite whenever both entries are, so a poison read would show as NaN.
TEST(PaletteLookupFloat, NoMapValueBlendsAGuard) {
  const GuardedPalette<PixelF> palette;
  Map map(1, 1);
  auto context = ContextFor(palette, map);
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099 * 7) {
    map.At(0, 0) = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    const PixelF out = CallLookup<PixelF>(LookupInterpolating<PixelF>, context, 0, 0);
    ASSERT_TRUE(std::isfinite(out.alpha) && std::isfinite(out.red) && std::isfinite(out.green) &&
                std::isfinite(out.blue))
        << std::hex << bits << " gave " << Describe(out);
    ASSERT_TRUE(out.red >= 0.0f && out.red <= 1.0f) << std::hex << bits;
  }
}

template <class Pixel>
struct BlendRow {
  const char* label;
  float s;
  Pixel a, b;  // entries floor(s) and floor(s) + 1
  Pixel expected;
};

// The interpolating lookup blends entries floor(s) and floor(s) + 1 into the expected pixel;
// the truncating lookup copies entry floor(s) whole.
template <class Pixel, std::size_t kRows>
void ExpectBlends(const BlendRow<Pixel> (&rows)[kRows]) {
  for (const BlendRow<Pixel>& row : rows) {
    SCOPED_TRACE(row.label);
    GuardedPalette<Pixel> palette;
    const int i = static_cast<int>(row.s);
    palette.Entry(i) = row.a;
    palette.Entry(i + 1) = row.b;
    Map map(1, 1, row.s / 256.0f);
    auto context = ContextFor(palette, map);
    const Pixel out = CallLookup<Pixel>(LookupInterpolating<Pixel>, context, 0, 0);
    EXPECT_TRUE(SameBits(out, row.expected)) << Describe(out);
    const Pixel truncated = CallLookup<Pixel>(LookupTruncating<Pixel>, context, 0, 0);
    EXPECT_TRUE(SameBits(truncated, row.a)) << Describe(truncated);
  }
}

TEST(PaletteLookup8, BlendsEveryChannelAndRoundsDown) {
  const BlendRow<Pixel8> rows[] = {
      // 10 + 11 * 0.5 = 15.5 and 21 - 11 * 0.5 = 15.5 both truncate to 15; alpha 127.5 to 127.
      {"halfway", 128.5f, {0, 10, 21, 200}, {255, 21, 10, 200}, {127, 15, 15, 200}},
      {"halfway, entries swapped",
       128.5f,
       {255, 21, 10, 200},
       {0, 10, 21, 200},
       {127, 15, 15, 200}},
      // 10 + 2.75 = 12.75 -> 12; 21 - 2.75 = 18.25 -> 18; 255 * 0.25 = 63.75 -> 63.
      {"quarter", 40.25f, {0, 10, 21, 0}, {255, 21, 10, 255}, {63, 12, 18, 63}},
      {"full range", 0.75f, {0, 255, 0, 128}, {255, 0, 255, 128}, {191, 63, 191, 128}},
      {"top pair 255/256", 255.5f, {0, 0, 0, 0}, {200, 100, 50, 2}, {100, 50, 25, 1}},
  };
  ExpectBlends(rows);
}

TEST(PaletteLookup16, BlendsEveryChannelAndRoundsDown) {
  const BlendRow<Pixel16> rows[] = {
      // -65535 * 0.5 + 65535 = 32767.5 -> 32767: the difference is signed.
      {"halfway", 128.5f, {0, 65535, 10, 1}, {32768, 0, 21, 2}, {16384, 32767, 15, 1}},
      {"quarter", 3.25f, {32768, 0, 40000, 7}, {0, 32768, 0, 7}, {24576, 8192, 30000, 7}},
  };
  ExpectBlends(rows);
}

TEST(PaletteLookupFloat, BlendsInSinglePrecisionWithoutRounding) {
  // A fraction that is not a short binary number, so the order of operations shows.
  const float s = 128.0f + 0.3f;
  const float f = s - 128.0f;
  const BlendRow<PixelF> rows[] = {
      {"0.25 and 0.75 at 0.5",
       128.5f,
       {0.0f, 0.25f, 0.75f, 1.0f},
       {1.0f, 0.75f, 0.25f, 1.0f},
       {0.5f, 0.5f, 0.5f, 1.0f}},
      // Alpha: a * (1 - f) + b * f would round to 0x1.3cbf2ep-2 instead.
      {"(b - a) * f + a",
       s,
       {0x1.c0ebeep-7f, 0.7f, -2.0f, 3.0f},
       {0x1.ff8a0ap-1f, 0.1f, 5.0f, 3.5f},
       {0x1.3cbf2cp-2f, (0.1f - 0.7f) * f + 0.7f, (5.0f + 2.0f) * f - 2.0f,
        (3.5f - 3.0f) * f + 3.0f}},
  };
  ExpectBlends(rows);
}

// Both lookups' vector forms against their scalar forms, built on every target, on palettes of
// random bits (for float entries NaNs, infinities and signed zeros included) and map values
// covering the whole float range sparsely, the ramp densely and the neighbours of every entry
// position. The tables above prove the scalar arithmetic itself.

std::vector<float> SweepOfMapValues() {
  std::vector<float> values;
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 40961) {
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  for (int k = -512; k <= 258 * 512; ++k) values.push_back(static_cast<float>(k) / 131072.0f);
  for (int entry = 0; entry <= 257; ++entry) {
    const float at = static_cast<float>(entry) / 256.0f;
    float below = at;
    float above = at;
    for (int step = 0; step < 8; ++step) {
      below = std::nextafter(below, -kInf);
      above = std::nextafter(above, kInf);
      values.push_back(below);
      values.push_back(above);
    }
    values.push_back(at);
    values.push_back(-at);
  }
  for (float special : {0.0f, -0.0f, kInf, -kInf, kNaN, -kNaN, kMax, -kMax}) {
    values.push_back(special);
  }
  return values;
}

template <class Pixel>
Pixel RandomBitsPixel(std::mt19937& random) {
  std::uniform_int_distribution<std::uint32_t> bits;
  std::array<std::uint32_t, 4> words{};
  for (std::uint32_t& word : words) word = bits(random);
  Pixel p;
  std::memcpy(&p, words.data(), sizeof(Pixel));
  return p;
}

TYPED_TEST(PaletteLookupDepth, BothModesMatchTheScalarFormBitForBit) {
  using Pixel = TypeParam;
  const std::vector<float> values = SweepOfMapValues();
  std::mt19937 random(17);
  for (int trial = 0; trial < 3; ++trial) {
    Palette<Pixel> palette{};
    for (Pixel& entry : palette) entry = RandomBitsPixel<Pixel>(random);
    if (trial == 2) {
      // Smooth ramps too, where neighbouring entries are close and blends land between them.
      for (int i = 0; i < kPaletteSize; ++i)
        palette[static_cast<std::size_t>(i)] = RampEntry<Pixel>(i);
      // A float entry 0 of -0 tells s = -0 (fraction -0, sum -0) from s = +0 (sum +0).
      if constexpr (std::is_same_v<Pixel, PixelF>) palette[0] = {-0.0f, -0.0f, -0.0f, -0.0f};
    }
    Map map(1, 1);
    LookupContext<Pixel> context{palette.data(), &map.image, nullptr, nullptr, 1, 1};
    for (float v : values) {
      map.At(0, 0) = v;
      for (bool interpolating : {false, true}) {
        const Pixel expected =
            CallLookup<Pixel>(interpolating ? LookupInterpolating<Pixel, PixelLoop::kScalar>
                                            : LookupTruncating<Pixel, PixelLoop::kScalar>,
                              context, 0, 0);
        const Pixel out = CallLookup<Pixel>(
            interpolating ? LookupInterpolating<Pixel> : LookupTruncating<Pixel>, context, 0, 0);
        ASSERT_TRUE(SameBits(out, expected))
            << "trial " << trial << " value " << std::hexfloat << v << " interpolating "
            << interpolating << ": " << Describe(out) << " instead of " << Describe(expected);
      }
    }
  }
}

}  // namespace
}  // namespace vadozadi
