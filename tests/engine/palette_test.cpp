// SPDX-License-Identifier: MIT
// Tests of BuildPalette: sampling positions, the sampling record, codes and entries.
#include "engine/palette.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scripted_sampler.h"

namespace vadozadi {
namespace {

using test::SampleCall;
using test::ScriptedSampler;

// The product is plain int arithmetic, so whole pixel counts up to 32767 fit; the largest used
// here, 20000, gives 1310720000.
constexpr Fixed Px(int pixels) { return pixels * kFixedOne; }

// The primary template is only declared. Each pixel depth needs its own specialization below, and
// a type without one has no definition to link against.
template <class Pixel>
AreaSampleFunction<Pixel> SamplerFor(const ScriptedSampler& sampler);
template <>
AreaSampleFunction<Pixel8> SamplerFor<Pixel8>(const ScriptedSampler& sampler) {
  return sampler.in_data().utils->area_sample8;
}
template <>
AreaSampleFunction<Pixel16> SamplerFor<Pixel16>(const ScriptedSampler& sampler) {
  return sampler.in_data().utils->area_sample16;
}
// Unlike the 8 and 16 bit depths, which take their function from the utils table of the sampler's
// in_data, the float depth uses a static member function, so the sampler argument stays unnamed.
template <>
AreaSampleFunction<PixelF> SamplerFor<PixelF>(const ScriptedSampler&) {
  return &ScriptedSampler::SampleFloat;
}

// Gives the pixel that the tests expect from sampling call k, so that entry k can be compared with
// call k at any depth. As with SamplerFor, each depth has to be specialized.
template <class Pixel>
Pixel PixelFor(int k);
template <>
Pixel8 PixelFor<Pixel8>(int k) {
  return ScriptedSampler::Pixel8For(k);
}
template <>
Pixel16 PixelFor<Pixel16>(int k) {
  return ScriptedSampler::Pixel16For(k);
}
template <>
PixelF PixelFor<PixelF>(int k) {
  return ScriptedSampler::PixelFFor(k);
}

// Compares object bytes instead of values. For float pixels this makes 0.0 and -0.0 differ and
// lets a NaN equal itself when the bits match.
template <class Pixel>
bool SameBits(const Pixel& a, const Pixel& b) {
  return std::memcmp(&a, &b, sizeof(Pixel)) == 0;
}

template <class Pixel>
Palette<Pixel> SentinelPalette() {
  Palette<Pixel> palette;
  // Every byte starts as 0xC3, so an entry that is never written keeps a recognizable pattern and
  // cannot pass as a zeroed pixel.
  std::memset(palette.data(), 0xC3, sizeof palette);
  return palette;
}

// Holds everything one 8 bit build needs. The recorded calls keep the addresses of source and of
// the palette entries, so the checks have to use the same object that ran. A fresh object per case
// also keeps the recorded calls at one build's worth.
struct Build8 {
  ScriptedSampler sampler;
  Image source{};
  Palette<Pixel8> palette = SentinelPalette<Pixel8>();
  ErrorCode code = kErrNone;

  // Failures and square roots must be scripted on the sampler before this is called, because the
  // whole build happens inside it.
  void Run(FixedPoint a, FixedPoint b, double phase, std::int32_t loop) {
    code = BuildPalette<Pixel8>(sampler.in_data(), &source, a, b, phase, loop,
                                sampler.in_data().utils->area_sample8, palette);
  }
};

// The pixel position of entry i on the line from (0, 0) to (257, 0) pixels, where one single
// step is one pixel, with an integer phase offset p = phase * 256 / 360. Worked out in whole
// numbers: for the round trips in half positions, so that the period of 128.5 becomes 257.
int ExpectedPixel(std::int32_t loop, int offset, int i) {
  // Integer division in C++ truncates toward zero, which would put negative positions into period
  // 0. For a = -64 and b = 257 this gives -(320 / 257) = -1, where plain division gives 0.
  const auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  if (loop == kLoopAB || loop == kLoopBA) {
    // One-way loops wrap with period 257. With offset 64, entry 193 gives w = 257 and so c = 0,
    // back at A. Since c runs from 0 to 256, AB never reaches B, and BA, which uses 257 - c, never
    // reaches A.
    const int w = i + offset;
    const int c = w - 257 * floor_div(w, 257);
    return loop == kLoopBA ? 257 - c : c;
  }
  // Entry 129 at offset 0 gives w2 = 258, period number 1 and c2 = 1, which reflects to 256. Entry
  // 128 gives 256 in period 0, so the turning point shows the same pixel twice.
  const int w2 = 2 * (i + offset);
  const int period_number = floor_div(w2, 257);
  int c2 = w2 - 257 * period_number;
  // The test is against 0 and not 1 because -1 % 2 is -1 in C++. Entry 0 at offset -64 has w2 =
  // -128, period number -1 and c2 = 129, which reflects to 128.
  if (period_number % 2 != 0) {
    c2 = 257 - c2;
  }
  // BAB is ABA seen from the other end, so this mirror comes on top of the one for odd periods. In
  // an odd period the two cancel out: entry 0 at offset -64 goes from 129 to 128 and back to 129.
  if (loop == kLoopBAB) {
    c2 = 257 - c2;
  }
  return c2;  // the doubled step makes a half position one pixel
}

const char* LoopName(std::int32_t loop) {
  switch (loop) {
    case kLoopAB:
      return "AB";
    case kLoopBA:
      return "BA";
    case kLoopABA:
      return "ABA";
    // Stands for kLoopBAB, the remaining mode that the tests use.
    default:
      return "BAB";
  }
}

TEST(BuildPaletteTest, PositionsFollowLoopModeAndPhase) {
  struct Phase {
    double degrees;
    int offset;  // degrees * 256 / 360
  };
  // These angles make the offset a whole number, as ExpectedPixel needs. A full turn of 360
  // degrees moves by 256 positions while the one-way period is 257, so it does not land on the
  // phase 0 result.
  const Phase phases[] = {{0.0, 0}, {90.0, 64}, {360.0, 256}, {-90.0, -64}};
  struct Geometry {
    const char* label;
    FixedPoint a;
    FixedPoint b;
    int x0, dx, y0, dy;  // pixel position = (x0 + dx * c, y0 + dy * c)
  };
  // Both lines span 257 pixels in x, so a single step is a whole number of pixels: (1, 0) for the
  // first and (257 / 257, -514 / 257) = (1, -2) for the second. That allows exact comparison in
  // Fixed.
  const Geometry geometries[] = {
      {"A(0,0) B(257,0)", {0, 0}, {Px(257), 0}, 0, 1, 0, 0},
      {"A(10,20) B(267,-494)", {Px(10), Px(20)}, {Px(267), Px(-494)}, 10, 1, 20, -2},
  };
  for (const Geometry& geometry : geometries) {
    // Counting through the modes relies on the loop constants being consecutive integers from
    // kLoopAB to kLoopBAB.
    for (std::int32_t loop = kLoopAB; loop <= kLoopBAB; ++loop) {
      for (const Phase& phase : phases) {
        SCOPED_TRACE(std::string(geometry.label) + " " + LoopName(loop) + " phase " +
                     std::to_string(phase.degrees));
        Build8 build;
        build.Run(geometry.a, geometry.b, phase.degrees, loop);
        // An ASSERT and not an EXPECT, because the loop below indexes calls by entry and would
        // read past the end if there were fewer.
        ASSERT_EQ(build.sampler.calls().size(), 257u);
        for (int i = 0; i < 257; ++i) {
          const int c = ExpectedPixel(loop, phase.offset, i);
          const SampleCall& call = build.sampler.calls()[static_cast<std::size_t>(i)];
          EXPECT_EQ(call.x, Px(geometry.x0 + geometry.dx * c)) << "entry " << i;
          EXPECT_EQ(call.y, Px(geometry.y0 + geometry.dy * c)) << "entry " << i;
        }
      }
    }
  }
}

TEST(BuildPaletteTest, WorkedPositions) {
  struct Case {
    const char* label;
    std::int32_t loop;
    double phase;
    int entry;
    int pixel;  // x of the entry on the line from (0, 0) to (257, 0)
  };
  // These pixels are written out as literals and do not pass through ExpectedPixel, so they also
  // guard against a mistake in that helper. For example, ABA at 90 degrees, entry 256: 2 * (256 +
  // 64) = 640, less two periods of 257 leaves 126, and period 2 is even, so nothing is reflected.
  const Case cases[] = {
      {"AB 0: entry 0 at A", kLoopAB, 0.0, 0, 0},
      {"AB 0: entry 256 one step short of B", kLoopAB, 0.0, 256, 256},
      {"BA 0: entry 0 at B", kLoopBA, 0.0, 0, 257},
      {"BA 0: entry 256", kLoopBA, 0.0, 256, 1},
      {"ABA 0: entry 100 at 2i", kLoopABA, 0.0, 100, 200},
      {"ABA 0: turning point, entry 128", kLoopABA, 0.0, 128, 256},
      {"ABA 0: turning point again, entry 129", kLoopABA, 0.0, 129, 256},
      {"ABA 0: entry 256", kLoopABA, 0.0, 256, 2},
      {"BAB 0: entry 0 at B", kLoopBAB, 0.0, 0, 257},
      {"BAB 0: entry 128", kLoopBAB, 0.0, 128, 1},
      {"BAB 0: entry 129", kLoopBAB, 0.0, 129, 1},
      {"BAB 0: entry 256", kLoopBAB, 0.0, 256, 255},
      {"AB 90: entry 0", kLoopAB, 90.0, 0, 64},
      {"AB 90: entry 192", kLoopAB, 90.0, 192, 256},
      {"AB 90: entry 193 wraps to A", kLoopAB, 90.0, 193, 0},
      {"AB 90: entry 256", kLoopAB, 90.0, 256, 63},
      {"AB 360: entry 0, one off phase 0", kLoopAB, 360.0, 0, 256},
      {"AB 360: entry 1", kLoopAB, 360.0, 1, 0},
      {"AB 360: entry 256", kLoopAB, 360.0, 256, 255},
      {"AB -90: entry 0", kLoopAB, -90.0, 0, 193},
      {"AB -90: entry 64", kLoopAB, -90.0, 64, 0},
      {"AB -90: entry 256", kLoopAB, -90.0, 256, 192},
      {"ABA 90: entry 64", kLoopABA, 90.0, 64, 256},
      {"ABA 90: entry 65", kLoopABA, 90.0, 65, 256},
      {"ABA 90: entry 193", kLoopABA, 90.0, 193, 0},
      {"ABA 90: entry 256", kLoopABA, 90.0, 256, 126},
      // Period number -1 is odd: the position is reflected (129 pixels if it were not).
      {"ABA -90: entry 0", kLoopABA, -90.0, 0, 128},
      {"ABA -90: entry 64 at A", kLoopABA, -90.0, 64, 0},
      {"BAB -90: entry 0", kLoopBAB, -90.0, 0, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Build8 build;
    build.Run({0, 0}, {Px(257), 0}, c.phase, c.loop);
    ASSERT_EQ(build.sampler.calls().size(), 257u);
    const SampleCall& call = build.sampler.calls()[static_cast<std::size_t>(c.entry)];
    EXPECT_EQ(call.x, Px(c.pixel));
    EXPECT_EQ(call.y, 0);
  }
}

TEST(BuildPaletteTest, SamplingRecordIsTheSameForEveryCall) {
  // One step is one pixel: the radius is 2 pixels (131072) and the area 4 * 2 * 2 = 16
  // square pixels (1048576), whatever the loop mode.
  for (std::int32_t loop = kLoopAB; loop <= kLoopBAB; ++loop) {
    SCOPED_TRACE(LoopName(loop));
    Build8 build;
    // Phase 30 degrees is an offset of 21.33 positions, so the record is checked with a fractional
    // phase too; neither radius nor area may depend on it.
    build.Run({0, 0}, {Px(257), 0}, 30.0, loop);
    ASSERT_EQ(build.sampler.calls().size(), 257u);
    // All calls must receive one and the same record object. The address is only compared, while
    // the field checks below read the contents kept with each call.
    const SamplingRecord* first = build.sampler.calls().front().record_address;
    for (std::size_t k = 0; k < build.sampler.calls().size(); ++k) {
      const SampleCall& call = build.sampler.calls()[k];
      EXPECT_EQ(call.effect_ref, build.sampler.effect_ref());
      EXPECT_EQ(call.record_address, first);
      EXPECT_EQ(call.record.x_radius, 131072);
      EXPECT_EQ(call.record.y_radius, 131072);
      EXPECT_EQ(call.record.area, 1048576);
      EXPECT_EQ(call.record.reserved_flags, 0);
      EXPECT_EQ(call.record.source, &build.source);
      EXPECT_EQ(call.record.reserved[0], nullptr);
      EXPECT_EQ(call.record.reserved[1], nullptr);
      // Call k must write straight into palette entry k, which also fixes the order of the calls.
      EXPECT_EQ(call.destination, &build.palette[k]);
    }
  }
}

TEST(BuildPaletteTest, SquareRootIsCalledOnceWithTheSquaredStep) {
  struct Case {
    const char* label;
    FixedPoint a;
    FixedPoint b;
    std::int32_t loop;
    // For a step of (1, -2) pixels this is 4 + 1 = 5. A round trip walks the line in doubled
    // steps, yet the argument stays 1.0 for a one pixel step, not 4.0.
    double argument;  // sy * sy + sx * sx of the single step, whatever the loop mode
  };
  const Case cases[] = {
      {"one pixel along x", {0, 0}, {Px(257), 0}, kLoopAB, 1.0},
      {"one pixel along x, round trip", {0, 0}, {Px(257), 0}, kLoopABA, 1.0},
      {"(1, -2) pixels", {Px(10), Px(20)}, {Px(267), Px(-494)}, kLoopBAB, 5.0},
      {"A equal to B", {Px(3), Px(4)}, {Px(3), Px(4)}, kLoopBA, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Build8 build;
    build.Run(c.a, c.b, 0.0, c.loop);
    ASSERT_EQ(build.sampler.square_root_arguments().size(), 1u);
    // Comparing bit patterns demands the exact double and tells 0.0 from -0.0, which matters for
    // the case where A equals B.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(build.sampler.square_root_arguments()[0]),
              std::bit_cast<std::uint64_t>(c.argument));
  }
}

TEST(BuildPaletteTest, RadiusAndAreaFromTheSquareRoot) {
  constexpr Fixed kMaxFixed = std::numeric_limits<Fixed>::max();
  struct Case {
    const char* label;
    double root;  // what the host's square root answers
    Fixed radius;
    Fixed area;
  };
  // The radius is the root times 2 * 65536, truncated, so a root written as n / 131072 yields
  // radius n. The area is 4 * floor(radius * radius / 65536): radius 65536 gives 4 * 65536 =
  // 262144, and radius 2 gives 4 * floor(4 / 65536) = 0.
  const Case cases[] = {
      // 4 * floor(5931641^2 / 65536) = 2147483212 still fits.
      {"largest radius whose area fits", 5931641.0 / 131072.0, 5931641, 2147483212},
      // 4 * floor(5931642^2 / 65536) = 2147483936 would wrap: saturates instead.
      {"first radius whose area saturates", 5931642.0 / 131072.0, 5931642, kMaxFixed},
      {"half a pixel: radius 1 pixel", 0.5, 65536, 262144},
      {"radius truncated toward zero", 1.0 / 131072.0 * 2.75, 2, 0},
      {"root beyond Fixed saturates the radius", 1e300, kMaxFixed, kMaxFixed},
      {"NaN root gives radius 0", std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Build8 build;
    // The scripted root replaces the one belonging to the geometry, so the same one pixel step can
    // produce any radius. It must be set before Run.
    build.sampler.ScriptSquareRoot(c.root);
    build.Run({0, 0}, {Px(257), 0}, 0.0, kLoopAB);
    ASSERT_EQ(build.sampler.calls().size(), 257u);
    EXPECT_EQ(build.sampler.calls()[0].record.x_radius, c.radius);
    EXPECT_EQ(build.sampler.calls()[0].record.y_radius, c.radius);
    EXPECT_EQ(build.sampler.calls()[0].record.area, c.area);
  }
}

TEST(BuildPaletteTest, FarApartPointsSaturateTheArea) {
  // A and B 20000 pixels apart: r = floor(20000 / 257 * 2 * 65536) = 10200155, far above
  // 5931641, so (2r)^2 no longer fits in Fixed.
  Build8 build;
  // Here the root is not scripted: the large radius comes from the distance itself, and only the
  // area saturates, not the radius.
  build.Run({0, 0}, {Px(20000), 0}, 0.0, kLoopAB);
  ASSERT_EQ(build.sampler.calls().size(), 257u);
  EXPECT_EQ(build.sampler.calls()[0].record.x_radius, 10200155);
  EXPECT_EQ(build.sampler.calls()[0].record.area, 0x7FFFFFFF);
}

TEST(BuildPaletteTest, EqualPointsSampleEverythingAtA) {
  for (std::int32_t loop = kLoopAB; loop <= kLoopBAB; ++loop) {
    SCOPED_TRACE(LoopName(loop));
    Build8 build;
    // The half pixel shows that the fraction of A survives: 12.5 * 65536 = 819200. With a step of
    // zero, neither phase nor loop mode can move a sample away from A.
    const FixedPoint a{Px(12) + kFixedOne / 2, Px(-3)};  // (12.5, -3) pixels
    build.Run(a, a, 45.0, loop);
    ASSERT_EQ(build.sampler.calls().size(), 257u);
    for (const SampleCall& call : build.sampler.calls()) {
      EXPECT_EQ(call.x, 819200);
      EXPECT_EQ(call.y, -196608);
      EXPECT_EQ(call.record.x_radius, 0);
      EXPECT_EQ(call.record.y_radius, 0);
      EXPECT_EQ(call.record.area, 0);
    }
  }
}

TEST(BuildPaletteTest, PositionsTruncateTowardZero) {
  // A = (0, 0), B = (-257, 0): one step is -1 pixel. Phase 0.46875 degrees is an offset of
  // 1/3 position, so entry i lies at -(i + 1/3) pixels: entry 0 at -21845.33 Fixed, which
  // becomes -21845, not -21846.
  Build8 build;
  build.Run({0, 0}, {Px(-257), 0}, 0.46875, kLoopAB);
  ASSERT_EQ(build.sampler.calls().size(), 257u);
  EXPECT_EQ(build.sampler.calls()[0].x, -21845);
  for (int i = 0; i < 257; ++i) {
    // Each entry has the same fraction of a third, so each is cut by the same amount. The last one
    // lies at 256 1/3 positions, still short of the period of 257, so none of them wraps.
    EXPECT_EQ(build.sampler.calls()[static_cast<std::size_t>(i)].x, -(65536 * i + 21845))
        << "entry " << i;
  }
}

TEST(BuildPaletteTest, PositionsBeyondFixedSaturate) {
  constexpr Fixed kMax = std::numeric_limits<Fixed>::max();
  constexpr Fixed kMin = std::numeric_limits<Fixed>::min();
  struct Case {
    const char* label;
    FixedPoint b;
    double phase;
    std::int32_t loop;
    Fixed x;  // every entry
  };
  // A phase of 1e12 degrees puts w / P beyond int32: the period number saturates and the
  // remainder, far outside the line, drives the position past the range of Fixed.
  const Case cases[] = {
      {"huge phase, positive step", {Px(257), 0}, 1e12, kLoopAB, kMax},
      {"huge phase, negative step", {Px(-257), 0}, 1e12, kLoopAB, kMin},
      {"huge negative phase", {Px(257), 0}, -1e12, kLoopAB, kMin},
      {"huge negative phase, round trip", {Px(257), 0}, -1e12, kLoopABA, kMax},
      {"NaN phase", {Px(257), 0}, std::nan(""), kLoopBA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Build8 build;
    // A lies at 5 pixels and not at the origin, so the 0 expected for a NaN phase is the converted
    // NaN and cannot be mistaken for a sample at A.
    build.Run({Px(5), 0}, c.b, c.phase, c.loop);
    ASSERT_EQ(build.sampler.calls().size(), 257u);
    for (const SampleCall& call : build.sampler.calls()) {
      EXPECT_EQ(call.x, c.x);
    }
  }
}

TEST(BuildPaletteTest, CodesOfAllCallsAreCombined) {
  struct Case {
    const char* label;
    std::map<int, ErrorCode> failures;  // call index -> code
    ErrorCode result;
  };
  // The codes are combined with bitwise OR, and the overlapping cases tell this from a sum: 3 | 6
  // is 7 where adding gives 9, and 4 | 4 stays 4 where adding gives 8.
  const Case cases[] = {
      {"no failure", {}, 0},
      {"first call fails", {{0, 7}}, 7},
      {"middle call fails", {{128, 516}}, 516},
      {"last call fails", {{256, 12}}, 12},
      {"negative code", {{40, -1}}, -1},
      {"disjoint bits", {{3, 1}, {100, 2}, {200, 8}}, 11},
      {"overlapping bits", {{10, 3}, {20, 6}}, 7},
      {"same code twice", {{0, 4}, {256, 4}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Build8 build;
    for (const auto& [k, code] : c.failures) {
      build.sampler.FailCall(k, code);
    }
    build.Run({0, 0}, {Px(257), 0}, 0.0, kLoopABA);
    EXPECT_EQ(build.code, c.result);
    // A failing call does not end the build: the remaining entries are still sampled, and entry
    // 257 is still filled from entry 256.
    EXPECT_EQ(build.sampler.calls().size(), 257u);
    EXPECT_TRUE(SameBits(build.palette[257], build.palette[256]));
  }
}

TEST(BuildPaletteTest, LastEntryIsCopiedWhenItsCallFailedWithoutWriting) {
  Build8 build;
  // With this setting a failing call leaves its destination alone, so entry 256 gets no pixel from
  // the sampler. The copy into entry 257 must happen regardless of the code of the last call.
  build.sampler.WriteOnFailure(false);
  build.sampler.FailCall(256, 9);
  build.Run({0, 0}, {Px(257), 0}, 0.0, kLoopAB);
  EXPECT_EQ(build.code, 9);
  EXPECT_EQ(build.sampler.calls().size(), 257u);
  // The entry just before the failed one must still hold its own sample.
  EXPECT_TRUE(SameBits(build.palette[255], ScriptedSampler::Pixel8For(255)));
  EXPECT_TRUE(SameBits(build.palette[257], build.palette[256]));
}

template <class Pixel>
class BuildPaletteDepthTest : public ::testing::Test {};
using Depths = ::testing::Types<Pixel8, Pixel16, PixelF>;
// Runs the test below once per pixel type, so a new depth needs an entry in Depths and
// specializations of SamplerFor and PixelFor.
TYPED_TEST_SUITE(BuildPaletteDepthTest, Depths);

TYPED_TEST(BuildPaletteDepthTest, EntryIFromCallIAndACopyOfTheLast) {
  using Pixel = TypeParam;
  // The pieces are set up by hand because Build8 is tied to Pixel8.
  ScriptedSampler sampler;
  Image source{};
  Palette<Pixel> palette = SentinelPalette<Pixel>();
  // The failing last call still writes its pixel here, as the comparison of entry 256 below
  // requires, so this covers a failure whose entry is filled, at each depth.
  sampler.FailCall(256, 2);
  const ErrorCode code = BuildPalette<Pixel>(sampler.in_data(), &source, {0, 0}, {Px(257), 0},
                                             -90.0, kLoopBAB, SamplerFor<Pixel>(sampler), palette);
  EXPECT_EQ(code, 2);
  ASSERT_EQ(sampler.calls().size(), 257u);
  EXPECT_EQ(sampler.square_root_arguments().size(), 1u);
  for (int i = 0; i < 257; ++i) {
    EXPECT_TRUE(SameBits(palette[static_cast<std::size_t>(i)], PixelFor<Pixel>(i)))
        << "entry " << i;
    EXPECT_EQ(sampler.calls()[static_cast<std::size_t>(i)].destination,
              &palette[static_cast<std::size_t>(i)]);
    EXPECT_EQ(sampler.calls()[static_cast<std::size_t>(i)].x, Px(ExpectedPixel(kLoopBAB, -64, i)));
  }
  // Compares with the expected pixel of call 256 and not with entry 256, so the copy is checked
  // against a known value.
  EXPECT_TRUE(SameBits(palette[257], PixelFor<Pixel>(256)));
  EXPECT_EQ(sampler.calls()[0].record.source, &source);
  EXPECT_EQ(sampler.calls()[0].record.area, 1048576);
}

// ---------------------------------------------------------------------------------------
// Palette positions where the exact double order shows in the Fixed result. The expected
// values were worked out independently in IEEE double: p = phase x 0.7111111111111111,
// step = (B - A) / 257 (a division), x = trunc((c x sx + ax) x 65536).

struct PositionCase {
  const char* label;
  FixedPoint a;
  FixedPoint b;
  double phase;
  std::int32_t loop;
  // Expected for both axes, as a raw Fixed value like the points, not in pixels.
  Fixed radius;
  int entry;
  FixedPoint expected;
};

TEST(BuildPalettePositionsTest, AwkwardGeometryMatchesTheDoubleArithmeticToTheLastBit) {
  // Raw Fixed coordinates whose differences are not multiples of 257, so the steps have fractions
  // and rounding can show. From a1 to b1, x grows by 8780479 / 257, about 34165.28 per step.
  const FixedPoint a1{-5246118, 11461659};
  const FixedPoint b1{3534361, 1389560};
  const FixedPoint a2{1234567, -987654};
  const FixedPoint b2{-3456789, 2345678};
  // AB entry 256 lies one step before B: 3534361 - 34165.28 = 3500195.72, truncated to 3500195.
  // ABA entry 256 is reflected to two steps from A: -5246118 + 68330.57 = -5177787.43, which
  // becomes -5177787 because truncation goes toward zero.
  const PositionCase cases[] = {
      // 257 x ((by - ay) / 257) + ay lands exactly on B; multiplying by a stored 1/257 instead
      // gives y = 1389559.
      {"BA entry 0 is B itself", a1, b1, 0.0, kLoopBA, 103984, 0, {3534361, 1389560}},
      {"BAB entry 0 is B itself", a1, b1, 0.0, kLoopBAB, 103984, 0, {3534361, 1389560}},
      {"AB entry 256", a1, b1, 0.0, kLoopAB, 103984, 256, {3500195, 1428751}},
      {"ABA entry 256", a1, b1, 0.0, kLoopABA, 103984, 256, {-5177787, 11383276}},
      // Phase 37.3 degrees: p = 26.524444..., 256/360 of a turn (257/360 moves every entry).
      {"AB 37.3 entry 0", a2, b2, 37.3, kLoopAB, 44785, 0, {750381, -643627}},
      {"AB 37.3 entry 128", a2, b2, 37.3, kLoopAB, 44785, 128, {-1586169, 1016553}},
      {"AB 37.3 entry 256", a2, b2, 37.3, kLoopAB, 44785, 256, {768636, -656597}},
      {"BA 37.3 entry 100", a2, b2, 37.3, kLoopBA, 44785, 100, {-1147173, 704635}},
      // Negative phase in the round trips: period numbers -1 are odd and reflect.
      {"ABA -123.45 entry 0", a2, b2, -123.45, kLoopABA, 44785, 0, {-1970401, 1289560}},
      {"ABA -123.45 entry 129", a2, b2, -123.45, kLoopABA, 44785, 129, {-270074, 81433}},
      {"BAB -123.45 entry 0", a2, b2, -123.45, kLoopBAB, 44785, 0, {-251820, 68463}},
      {"BAB -123.45 entry 100", a2, b2, -123.45, kLoopBAB, 44785, 100, {-3010897, 2028860}},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::ScriptedSampler sampler;
    Image source{};
    Palette<Pixel8> palette{};
    // The points are passed exactly as listed; rounding them to pixels or reordering the
    // arithmetic in BuildPalette can change the last digit of the expected values.
    EXPECT_EQ(BuildPalette<Pixel8>(sampler.in_data(), &source, c.a, c.b, c.phase, c.loop,
                                   sampler.in_data().utils->area_sample8, palette),
              kErrNone);
    ASSERT_EQ(sampler.calls().size(), 257u);
    // Each case builds the full palette but looks at one entry, the one whose position was worked
    // out.
    const test::SampleCall& call = sampler.calls()[static_cast<std::size_t>(c.entry)];
    EXPECT_EQ(call.x, c.expected.x);
    EXPECT_EQ(call.y, c.expected.y);
    EXPECT_EQ(call.record.x_radius, c.radius);
    EXPECT_EQ(call.record.y_radius, c.radius);
  }
}

}  // namespace
}  // namespace vadozadi
