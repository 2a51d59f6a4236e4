// SPDX-License-Identifier: MIT
// Edge cases of host answers and of awkward geometry that the other tables do not reach: a
// pixel-format acquisition that fails yet hands out a suite, and palette positions where the
// last bit of the double arithmetic decides the Fixed value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame_pipeline.h"
#include "engine/palette.h"
#include "host/host_interface.h"
#include "tests/unit/support/scripted_sampler.h"

namespace vadozadi {
namespace {

// ---------------------------------------------------------------------------------------
// OutputPixelFormat against a basic suite whose answers the row sets.

struct FormatHost {
  ErrorCode acquire_code = kErrNone;
  bool hands_suite = true;
  bool writes_format = true;
  PixelFormat reported = kPixelFormatFloat;
  std::vector<std::string> calls;
};

// The suites' operations carry no context argument; the test runs one host at a time.
FormatHost* g_format_host = nullptr;

ErrorCode FormatOfWorld(const Image* /*world*/, PixelFormat* format) {
  g_format_host->calls.push_back("pixel_format");
  if (g_format_host->writes_format) *format = g_format_host->reported;
  return kErrNone;
}

const WorldSuite2 kFormatWorld{nullptr, nullptr, &FormatOfWorld};

ErrorCode AcquireForFormat(const char* name, std::int32_t version, const void** suite) {
  g_format_host->calls.push_back("acquire(" + std::string(name) + ", " + std::to_string(version) +
                                 ")");
  if (g_format_host->hands_suite) *suite = &kFormatWorld;
  return g_format_host->acquire_code;
}

ErrorCode ReleaseForFormat(const char* name, std::int32_t version) {
  g_format_host->calls.push_back("release(" + std::string(name) + ", " + std::to_string(version) +
                                 ")");
  return kErrNone;
}

struct FormatCase {
  const char* label;
  ErrorCode acquire_code;
  bool hands_suite;
  bool writes_format;
  std::int32_t flags;
  PixelFormat expected;
  std::vector<std::string> calls;
};

TEST(OutputPixelFormatAnswersTest, FailedAcquisitionFallsBackToTheFlagAndStillReleases) {
  const std::string acquire = "acquire(PF World Suite, 2)";
  const std::string release = "release(PF World Suite, 2)";
  const FormatCase cases[] = {
      // A suite handed out with a failure code: the flag decides, the suite goes back at once.
      {"failure code with a suite, flag clear",
       7,
       true,
       true,
       0,
       kPixelFormat8,
       {acquire, release}},
      {"failure code with a suite, flag set",
       7,
       true,
       true,
       kImageFlagDeep,
       kPixelFormat16,
       {acquire, release}},
      // Nothing handed out: nothing to release.
      {"failure code without a suite", 7, false, true, kImageFlagDeep, kPixelFormat16, {acquire}},
      // The answer is what the host wrote, whatever the flag says.
      {"success, host writes ae32",
       kErrNone,
       true,
       true,
       kImageFlagDeep,
       kPixelFormatFloat,
       {acquire, "pixel_format", release}},
      // An operation that writes nothing leaves the format unknown.
      {"success, host writes nothing",
       kErrNone,
       true,
       false,
       kImageFlagDeep,
       kPixelFormatUnknown,
       {acquire, "pixel_format", release}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.label);
    FormatHost host;
    host.acquire_code = c.acquire_code;
    host.hands_suite = c.hands_suite;
    host.writes_format = c.writes_format;
    g_format_host = &host;
    const BasicSuite basic{&AcquireForFormat, &ReleaseForFormat};
    InputData in_data{};
    in_data.basic_suite = &basic;
    Image output{};
    output.flags = c.flags;
    Image input{};
    RenderContext context{&in_data,
                          nullptr,
                          nullptr,
                          &output,
                          &input,
                          nullptr,
                          SuiteCache(&basic),
                          kPixelFormatUnknown,
                          false};
    EXPECT_EQ(OutputPixelFormat(context), c.expected);
    EXPECT_EQ(context.pixel_format, c.expected);
    EXPECT_EQ(host.calls, c.calls);
    // A format still unknown is asked again, and the render ends with 516 before any
    // parameter is read (this host has no callbacks to read them with).
    if (c.expected == kPixelFormatUnknown) {
      host.calls.clear();
      EXPECT_EQ(RenderFrame(context), kErrInternal);
      EXPECT_EQ(host.calls, c.calls);
    }
    g_format_host = nullptr;
  }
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
  Fixed radius;
  int entry;
  FixedPoint expected;
};

TEST(BuildPalettePositionsTest, AwkwardGeometryMatchesTheDoubleArithmeticToTheLastBit) {
  const FixedPoint a1{-5246118, 11461659};
  const FixedPoint b1{3534361, 1389560};
  const FixedPoint a2{1234567, -987654};
  const FixedPoint b2{-3456789, 2345678};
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
    EXPECT_EQ(BuildPalette<Pixel8>(sampler.in_data(), &source, c.a, c.b, c.phase, c.loop,
                                   sampler.in_data().utils->area_sample8, palette),
              kErrNone);
    ASSERT_EQ(sampler.calls().size(), 257u);
    const test::SampleCall& call = sampler.calls()[static_cast<std::size_t>(c.entry)];
    EXPECT_EQ(call.x, c.expected.x);
    EXPECT_EQ(call.y, c.expected.y);
    EXPECT_EQ(call.record.x_radius, c.radius);
    EXPECT_EQ(call.record.y_radius, c.radius);
  }
}

}  // namespace
}  // namespace vadozadi
