// SPDX-License-Identifier: MIT
// The frame pipeline against the scripted host: call order, depth dispatch, failures, radii.
#include "engine/frame_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/palette.h"
#include "engine/palette_lookup.h"
#include "engine/property_map.h"
#include "engine/smoothing_filter.h"
#include "host/entry_point.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/scripted_host.h"
#include "tests/support/test_names.h"

namespace vadozadi {
namespace {

using test::HostCallKind;
using test::ImageBuffer;
using test::ScriptedHost;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Width and height differ, so a swap of the two shows in the logged calls and in the pixel
// comparisons.
constexpr std::int32_t kWidth = 9;
constexpr std::int32_t kHeight = 7;

// Distinct channels everywhere, so every property and every radius gives a different map.
Pixel8 Pattern8(std::int32_t x, std::int32_t y) {
  // Alpha is the one channel without a modulo: 200 + x fits a byte while x is at most 55, which
  // the small images here respect. The others wrap, so a sharp step can occur between neighbours.
  return Pixel8{static_cast<std::uint8_t>(200 + x),
                static_cast<std::uint8_t>((x * 37 + y * 11) % 256),
                static_cast<std::uint8_t>((x * x + y * 53) % 256),
                static_cast<std::uint8_t>(((x + y) * 20) % 256)};
}

// Writes the same pattern at each depth, scaled from the 8-bit values. A channel of 200 becomes
// 25600 at 16 bits and about 0.784 as a float; 255 becomes 32640 and 1.0.
void FillPattern(ImageBuffer& image, PixelFormat format) {
  for (std::int32_t y = 0; y < image.image.height; ++y) {
    for (std::int32_t x = 0; x < image.image.width; ++x) {
      const Pixel8 p = Pattern8(x, y);
      if (format == kPixelFormat8) {
        image.At<Pixel8>(x, y) = p;
      } else if (format == kPixelFormat16) {
        image.At<Pixel16>(x, y) = Pixel16{
            static_cast<std::uint16_t>(p.alpha * 128), static_cast<std::uint16_t>(p.red * 128),
            static_cast<std::uint16_t>(p.green * 128), static_cast<std::uint16_t>(p.blue * 128)};
      } else {
        image.At<PixelF>(x, y) =
            PixelF{p.alpha / 255.0f, p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f};
      }
    }
  }
}

void FillPattern(ScriptedHost& host, PixelFormat format) { FillPattern(host.input, format); }

ImageBuffer FlowImage(PixelFormat format, std::int32_t width, std::int32_t height) {
  ImageBuffer flow = ImageBuffer::Make(test::BytesPerPixel(format), width, height, 16);
  FillPattern(flow, format);
  // Differ from the input so that the flow source shows in the map.
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // Only 8-bit images are changed, and the callers here ask for no other format. At (1, 0) red
      // goes from 37 to 127, so a map built from the input instead of the flow layer fails the
      // comparison.
      if (format == kPixelFormat8) flow.At<Pixel8>(x, y).red ^= 0x5A;
    }
  }
  return flow;
}

// The calls of the pixel-format question that opens every render.
const std::vector<std::string> kFormatQuery = {"acquire(PF World Suite, 2)", "pixel_format(output)",
                                               "release(PF World Suite, 2)"};

// The calls that reading the six parameters makes, in their order.
std::vector<std::string> ParameterReads() {
  std::vector<std::string> calls;
  // The order is part of the expectation, and each parameter goes back before the next is taken.
  // As the tests below set them, 3 is the smoothness, 6 the phase, 4 and 5 the two sample points,
  // 7 the loop and 2 the property. Index 1, the flow layer, is handled later in the render and is
  // not listed here.
  for (int index : {3, 6, 4, 5, 7, 2}) {
    calls.push_back("checkout(" + std::to_string(index) + ")");
    calls.push_back("checkin(" + std::to_string(index) + ")");
  }
  return calls;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::vector<std::string> Repeat(const std::string& call, int count) {
  return std::vector<std::string>(static_cast<std::size_t>(count), call);
}

// Turns floats into their bit patterns, so that vectors compare exactly and a NaN equals the same
// NaN, which a comparison of the floats would deny.
std::vector<std::uint32_t> Bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  for (float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

// What the lookup was handed, taken while the host iterates.
struct Captured {
  bool seen = false;
  // Contents are copied instead of pointed to, because the map is disposed of before the render
  // returns.
  std::vector<std::byte> palette;
  std::vector<float> extent_values;
  // The map's size is what was allocated; the extent is the part that the flow source fills. They
  // differ when the output is larger than a flow source taken from the input.
  std::int32_t map_width = 0, map_height = 0;
  std::int32_t extent_width = 0, extent_height = 0;
  EffectRef effect_ref = nullptr;
  const InputData* in_data = nullptr;
};

template <class Pixel>
void CaptureLookup(ScriptedHost& host, Captured& captured) {
  // The hook holds a reference, so `captured` must outlive the render. The refcon is cast without
  // a check: Pixel has to match the frame's format. Values are appended, so one Captured serves
  // one render.
  host.on_iterate = [&captured](void* refcon) {
    const auto& lookup = *static_cast<const LookupContext<Pixel>*>(refcon);
    captured.seen = true;
    const auto* palette_bytes = reinterpret_cast<const std::byte*>(lookup.palette);
    captured.palette.assign(palette_bytes, palette_bytes + sizeof(Pixel) * kPaletteSize);
    captured.map_width = lookup.map->width;
    captured.map_height = lookup.map->height;
    captured.extent_width = lookup.extent_width;
    captured.extent_height = lookup.extent_height;
    captured.effect_ref = lookup.effect_ref;
    captured.in_data = lookup.in_data;
    // Walks the extent row by row and leaves out any padding or cells beyond it, which makes the
    // list comparable with the floats that DirectMap returns.
    for (std::int32_t y = 0; y < lookup.extent_height; ++y) {
      for (std::int32_t x = 0; x < lookup.extent_width; ++x) {
        captured.extent_values.push_back(*PixelAddress<const float>(*lookup.map, x, y));
      }
    }
  };
}

// The map of an 8-bit image computed directly by the stages, smoothed at the given radii.
std::vector<float> DirectMap(const Image& source, FlowProperty property, double horizontal,
                             double vertical, bool smooth) {
  ImageBuffer map = ImageBuffer::Make(4, source.width, source.height, 4);
  FillPropertyMap<Pixel8>(source, property, map.image);
  // Whether the stage runs is told apart from the radii, because a radius of 0 in one direction
  // with a positive one in the other is still a smoothing call.
  if (smooth) SmoothScalarMap(map.image, horizontal, vertical);
  return map.Floats();
}

// ---------------------------------------------------------------------------------------
// The whole call sequence of a successful render

TEST(RenderFrameTest, SuccessfulEightBitRenderWithAFlowLayerCallsTheHostInOrder) {
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  FillPattern(host, kPixelFormat8);
  host.SetFlowLayer(FlowImage(kPixelFormat8, kWidth, kHeight));
  ASSERT_EQ(host.Send(kCmdRender), 0);

  std::vector<std::string> expected = kFormatQuery;
  Append(expected, ParameterReads());
  expected.push_back("square_root");
  Append(expected, Repeat("sample8", 257));
  // The flow layer is copied into the output and checked in before the map is allocated. The
  // output thus holds the flow source for a while, and the map has to be filled before the
  // iteration overwrites it with the result. The world suite, released after the format question,
  // is acquired again for the map and held until the map has been disposed of.
  Append(
      expected,
      {"checkout(1)", "copy(flow, output, null, null)", "checkin(1)", "acquire(PF World Suite, 2)",
       "new_world(9, 7, 0, argb)", "progress(8192, 65536)", "progress(32768, 65536)",
       "acquire(PF Iterate8 Suite, 1)", "iterate8(0, 7, null, null, output)",
       "release(PF Iterate8 Suite, 1)", "dispose_world(world1)", "release(PF World Suite, 2)"});
  EXPECT_THAT(host.CallTexts(), ElementsAreArray(expected));
  // One lookup for each output pixel: 9 x 7 = 63.
  EXPECT_EQ(host.pixel_calls, kWidth * kHeight);
  EXPECT_EQ(host.Leaks(), "");
  // Every parameter is read at the block's time.
  for (const auto* call : host.CallsOf(HostCallKind::kCheckout)) {
    EXPECT_EQ(call->args[1], 100);
    EXPECT_EQ(call->args[2], 1);
    EXPECT_EQ(call->args[3], 24);
  }
}

// With no layer there is nothing to copy, so the input is the flow source. The check-in of
// parameter 1 then waits until after the iteration and the disposal of the map, unlike in the test
// above, where it follows the copy directly. The world suite goes back last in both.
TEST(RenderFrameTest, SuccessfulEightBitRenderWithoutAFlowLayerChecksItInLast) {
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  FillPattern(host, kPixelFormat8);
  ASSERT_EQ(host.Send(kCmdRender), 0);

  std::vector<std::string> expected = kFormatQuery;
  Append(expected, ParameterReads());
  expected.push_back("square_root");
  Append(expected, Repeat("sample8", 257));
  Append(expected,
         {"checkout(1)", "acquire(PF World Suite, 2)", "new_world(9, 7, 0, argb)",
          "progress(8192, 65536)", "progress(32768, 65536)", "acquire(PF Iterate8 Suite, 1)",
          "iterate8(0, 7, null, null, output)", "release(PF Iterate8 Suite, 1)",
          "dispose_world(world1)", "checkin(1)", "release(PF World Suite, 2)"});
  EXPECT_THAT(host.CallTexts(), ElementsAreArray(expected));
  EXPECT_EQ(host.Leaks(), "");
}

// ---------------------------------------------------------------------------------------
// Pixel-format dispatch

struct DepthCase {
  const char* label;
  PixelFormat format;
  HostCallKind sample;
  HostCallKind iterate;
};

class RenderDepthTest : public ::testing::TestWithParam<DepthCase> {};

// Checks the variant from both sides: the expected sampler is called 257 times and the other two
// not at all, so a render that mixed depths would fail even if its totals looked right.
TEST_P(RenderDepthTest, FormatChoosesTheVariant) {
  const DepthCase& c = GetParam();
  ScriptedHost host(c.format, kWidth, kHeight);
  FillPattern(host, c.format);
  ASSERT_EQ(host.Send(kCmdRender), 0);
  EXPECT_EQ(host.CallsOf(c.sample).size(), 257u);
  ASSERT_EQ(host.CallsOf(c.iterate).size(), 1u);
  for (HostCallKind other :
       {HostCallKind::kSample8, HostCallKind::kSample16, HostCallKind::kSampleFloat}) {
    if (other != c.sample) {
      EXPECT_THAT(host.CallsOf(other), IsEmpty());
    }
  }
  EXPECT_EQ(host.Leaks(), "");
  // The map is "argb" whatever the frame's depth.
  ASSERT_EQ(host.worlds.size(), 1u);
  EXPECT_EQ(host.CallsOf(HostCallKind::kNewWorld)[0]->text, "new_world(9, 7, 0, argb)");
}

TEST_P(RenderDepthTest, EveryDepthSamplesTheSamePositions) {
  const DepthCase& c = GetParam();
  // Renders at one format and returns the arguments of the sampling calls as one flat list. There
  // are five per call, so a full palette gives 257 x 5 = 1285 numbers, and equal lists mean equal
  // positions, radii and order.
  auto positions = [](PixelFormat format) {
    ScriptedHost host(format, kWidth, kHeight);
    // Fixed-point values with fractions: 0x18000 is 1.5 and 0x2C000 is 2.75. kFixedOne / 3 is an
    // integer division and gives 21845, a value that is not exactly one third.
    host.SetPoint(4, 0x18000, 0x2C000);
    host.SetPoint(5, 7 * kFixedOne, kFixedOne / 3);
    host.SetFixed(6, 45 * kFixedOne);
    host.SetPopup(7, 4);
    // EXPECT is needed here, because the fatal ASSERT form returns without a value and does not
    // compile in a lambda that returns one.
    EXPECT_EQ(host.Send(kCmdRender), 0);
    std::vector<std::int64_t> xy;
    for (HostCallKind kind :
         {HostCallKind::kSample8, HostCallKind::kSample16, HostCallKind::kSampleFloat}) {
      for (const auto* call : host.CallsOf(kind)) {
        xy.insert(xy.end(), call->args.begin(), call->args.end());
      }
    }
    return xy;
  };
  const auto reference = positions(kPixelFormat8);
  ASSERT_EQ(reference.size(), 257u * 5u);
  EXPECT_EQ(positions(c.format), reference);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderDepthTest,
    ::testing::Values(
        DepthCase{"argb", kPixelFormat8, HostCallKind::kSample8, HostCallKind::kIterate8},
        DepthCase{"ae16", kPixelFormat16, HostCallKind::kSample16, HostCallKind::kIterate16},
        DepthCase{"ae32", kPixelFormatFloat, HostCallKind::kSampleFloat,
                  HostCallKind::kIterateFloat}),
    test::LabelName());

TEST(RenderFrameTest, FloatFrameSamplesThroughTheRenderCachesFloatSuite) {
  ScriptedHost host(kPixelFormatFloat, kWidth, kHeight);
  FillPattern(host, kPixelFormatFloat);
  ASSERT_EQ(host.Send(kCmdRender), 0);
  const auto texts = host.CallTexts();
  const auto acquire = std::find(texts.begin(), texts.end(), "acquire(PF SamplingFloat Suite, 1)");
  ASSERT_NE(acquire, texts.end());
  // Acquired after the parameters are read, before the first sample, released at the end.
  EXPECT_EQ(*(acquire - 1), "checkin(2)");
  EXPECT_EQ(*(acquire + 1), "square_root");
  // One acquisition serves all 257 samples; asking again for each sample would raise this count.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "acquire(PF SamplingFloat Suite, 1)"), 1);
  // The last two calls must be these two releases, but the order between them is left open.
  EXPECT_THAT(host.LastCallTexts(2),
              ::testing::UnorderedElementsAre("release(PF World Suite, 2)",
                                              "release(PF SamplingFloat Suite, 1)"));
  EXPECT_EQ(host.Leaks(), "");
}

// The suite is asked for after the parameters are read and before palette building begins, so its
// absence shows as a log that ends at the acquisition, without a square root or a sample. At that
// point nothing is checked out or allocated that would have to be given back.
TEST(RenderFrameTest, FloatFrameWithoutTheFloatSamplingSuiteEndsBeforeTheFirstSample) {
  ScriptedHost host(kPixelFormatFloat, kWidth, kHeight);
  host.OmitSuite(kSamplingFloatSuiteName, 1);
  EXPECT_EQ(host.Send(kCmdRender), 516);
  std::vector<std::string> expected = kFormatQuery;
  Append(expected, ParameterReads());
  expected.push_back("acquire(PF SamplingFloat Suite, 1)");
  EXPECT_THAT(host.CallTexts(), ElementsAreArray(expected));
  EXPECT_EQ(host.Leaks(), "");
}

// What the host answers to the format question. With `writes` false the call succeeds but leaves
// the format untouched, and `reported` plays no part.
struct BadFormatCase {
  const char* label;
  PixelFormat reported;
  bool writes;
};

class RenderBadFormatTest : public ::testing::TestWithParam<BadFormatCase> {};

// An unusable format ends the render early, yet the suite acquired for the question must still go
// back: the expected log closes with its release.
TEST_P(RenderBadFormatTest, Returns516BeforeAnyParameterIsRead) {
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  host.reported_format = GetParam().reported;
  host.writes_format = GetParam().writes;
  EXPECT_EQ(host.Send(kCmdRender), 516);
  EXPECT_THAT(host.CallTexts(), ElementsAreArray(kFormatQuery));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderBadFormatTest,
    ::testing::Values(BadFormatCase{"rgba", MakePixelFormat('r', 'g', 'b', 'a'), true},
                      BadFormatCase{"ae64", MakePixelFormat('a', 'e', '6', '4'), true},
                      BadFormatCase{"zero", 0, true},
                      BadFormatCase{"badf", kPixelFormatUnknown, true},
                      BadFormatCase{"query_writes_nothing", kPixelFormat8, false}),
    test::LabelName());

// The missing output is noticed before the format question, which would need that image, so the
// log stays empty.
TEST(RenderFrameTest, NoOutputImageReturns516WithoutAnyHostCall) {
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  host.output_present = false;
  EXPECT_EQ(host.Send(kCmdRender), 516);
  EXPECT_THAT(host.calls, IsEmpty());
}

// The context stores the format once it is known. The first query finds a preset value and asks
// nobody; after the reset to unknown the second asks the host and the third reads the stored
// answer, so three queries make one host call.
TEST(OutputPixelFormatTest, AKnownFormatIsNotAskedAgain) {
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  RenderContext context = host.MakeRenderContext();
  context.pixel_format = kPixelFormat16;
  EXPECT_EQ(OutputPixelFormat(context), kPixelFormat16);
  EXPECT_THAT(host.calls, IsEmpty());
  context.pixel_format = kPixelFormatUnknown;
  EXPECT_EQ(OutputPixelFormat(context), kPixelFormat8);
  EXPECT_EQ(OutputPixelFormat(context), kPixelFormat8);
  EXPECT_EQ(host.CallsOf(HostCallKind::kPixelFormat).size(), 1u);
}

struct FlagFallbackCase {
  const char* label;
  bool refuse;  // refused, or handed out as null with code 0
  std::int32_t flags;
  PixelFormat expected;
};

class OutputPixelFormatFallbackTest : public ::testing::TestWithParam<FlagFallbackCase> {};

// The decision hangs on the lowest flag bit alone: 0x7E has it clear and gives 8 bits, 0x3 has it
// set and gives 16 bits. The answer is also stored in the context. No suite was handed out, so the
// log must hold no release.
TEST_P(OutputPixelFormatFallbackTest, WithoutTheWorldSuiteTheFlagDecides) {
  const FlagFallbackCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  if (c.refuse) {
    host.OmitSuite(kWorldSuiteName, 2);
  } else {
    host.NullSuite(kWorldSuiteName, 2);
  }
  host.output.image.flags = c.flags;
  RenderContext context = host.MakeRenderContext();
  EXPECT_EQ(OutputPixelFormat(context), c.expected);
  EXPECT_EQ(context.pixel_format, c.expected);
  EXPECT_THAT(host.CallTexts(), ElementsAreArray({"acquire(PF World Suite, 2)"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPixelFormatFallbackTest,
    ::testing::Values(FlagFallbackCase{"refused_flag_clear", true, 0, kPixelFormat8},
                      FlagFallbackCase{"refused_flag_set", true, 1, kPixelFormat16},
                      FlagFallbackCase{"refused_other_bits", true, 0x7E, kPixelFormat8},
                      FlagFallbackCase{"null_flag_set", false, 0x3, kPixelFormat16}),
    test::LabelName());

// ---------------------------------------------------------------------------------------
// OutputPixelFormat against a basic suite whose answers the row sets.

struct FormatHost {
  // The code and the suite pointer are set independently, so a row can combine a failure code with
  // a pointer that was handed out anyway. The calls are logged here for comparison with the row.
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

// The first two operations are null, so a test on this host must end before a map is allocated or
// disposed of.
const WorldSuite2 kFormatWorld{nullptr, nullptr, &FormatOfWorld};

ErrorCode AcquireForFormat(const char* name, std::int32_t version, const void** suite) {
  g_format_host->calls.push_back("acquire(" + std::string(name) + ", " + std::to_string(version) +
                                 ")");
  // When no suite is handed out, the caller's pointer is left as it was, so the caller sees null
  // only if it cleared the pointer beforehand.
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

// Whether a suite may be used and whether it must be released are separate questions. The code
// decides on the use, the pointer on the release: code 7 with a pointer gives acquire and release
// without a format question, code 7 without one gives the acquire alone.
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
    // The callbacks reach the row's host through this global, so it has to point at the local
    // object while the calls run and is cleared before that object goes out of scope.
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
      // The cached format is still unknown, so the whole render repeats the question. The log was
      // cleared first, which lets it be compared with the same list again.
      EXPECT_EQ(RenderFrame(context), kErrInternal);
      EXPECT_EQ(host.calls, c.calls);
    }
    g_format_host = nullptr;
  }
}

// A host without the world suite: the flag picks the depth, the palette is built, and the
// render ends with 516 at the map with the flow layer checked in.
struct NoWorldSuiteCase {
  const char* label;
  std::int32_t flags;
  HostCallKind sample;
};

class RenderWithoutWorldSuiteTest : public ::testing::TestWithParam<NoWorldSuiteCase> {};

TEST_P(RenderWithoutWorldSuiteTest, Ends516AtTheMapWithTheFlowLayerCheckedIn) {
  const NoWorldSuiteCase& c = GetParam();
  // The host cannot be asked for its format here, but its images must still have the depth that
  // the flag announces, because the render goes on to sample them.
  ScriptedHost host(c.flags != 0 ? kPixelFormat16 : kPixelFormat8, kWidth, kHeight);
  host.OmitSuite(kWorldSuiteName, 2);
  host.output.image.flags = c.flags;
  EXPECT_EQ(host.Send(kCmdRender), 516);
  std::vector<std::string> expected = {"acquire(PF World Suite, 2)"};
  Append(expected, ParameterReads());
  expected.push_back("square_root");
  Append(expected, Repeat(c.sample == HostCallKind::kSample8 ? "sample8" : "sample16", 257));
  // The refusal at the format question is not remembered: the map asks for the suite again.
  // Neither attempt has a release, since neither got a suite. The flow layer, checked out in
  // between, is checked in on the way out.
  Append(expected, {"checkout(1)", "acquire(PF World Suite, 2)", "checkin(1)"});
  EXPECT_THAT(host.CallTexts(), ElementsAreArray(expected));
  EXPECT_EQ(host.Leaks(), "");
}

INSTANTIATE_TEST_SUITE_P(Flags, RenderWithoutWorldSuiteTest,
                         ::testing::Values(NoWorldSuiteCase{"eight_bit", 0, HostCallKind::kSample8},
                                           NoWorldSuiteCase{"sixteen_bit", 1,
                                                            HostCallKind::kSample16}),
                         test::LabelName());

// ---------------------------------------------------------------------------------------
// Failures: the code that ends the render, and the host calls that close it

struct FailureCase {
  const char* label;
  bool flow_layer;
  std::function<void(ScriptedHost&)> script;
  ErrorCode code;
  std::vector<std::string> tail;  // the last host calls of the render
};

// GoogleTest finds this by name and prints the label; without it a failing case would be shown as
// raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class RenderFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Failure tails may be short, since only the last calls are compared, while the leak check covers
// whatever was acquired, checked out or allocated earlier in the render.
TEST_P(RenderFailureTest, EndsWithTheCodeAndGivesEverythingBack) {
  const FailureCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  FillPattern(host, kPixelFormat8);
  if (c.flow_layer) host.SetFlowLayer(FlowImage(kPixelFormat8, kWidth, kHeight));
  c.script(host);
  EXPECT_EQ(host.Send(kCmdRender), c.code);
  EXPECT_THAT(host.LastCallTexts(c.tail.size()), ElementsAreArray(c.tail));
  EXPECT_EQ(host.Leaks(), "");
}

const std::string kNewMap = "new_world(9, 7, 0, argb)";

INSTANTIATE_TEST_SUITE_P(
    Table, RenderFailureTest,
    ::testing::Values(
        // The palette's code is the OR of all 257 sampling codes; the whole render shows the
        // flow layer untouched.
        FailureCase{"sampling_fails", false,
                    [](ScriptedHost& h) {
                      // The second failure sits at call 200, so its bits reach the result only if
                      // sampling continues after call 5. The expected code is 0x10 | 0x101 =
                      // 0x111.
                      h.FailCall(HostCallKind::kSample8, 5, 0x10);
                      h.FailCall(HostCallKind::kSample8, 200, 0x101);
                    },
                    0x111,
                    [] {
                      std::vector<std::string> calls = kFormatQuery;
                      Append(calls, ParameterReads());
                      calls.push_back("square_root");
                      Append(calls, Repeat("sample8", 257));
                      return calls;
                    }()},
        // The seventh check-out is the flow layer's.
        FailureCase{"flow_checkout_fails",
                    true,
                    [](ScriptedHost& h) { h.FailCall(HostCallKind::kCheckout, 7, 21); },
                    21,
                    {"sample8", "checkout(1)"}},
        FailureCase{"copy_fails",
                    true,
                    [](ScriptedHost& h) { h.FailCall(HostCallKind::kCopy, 1, 22); },
                    22,
                    {"checkout(1)", "copy(flow, output, null, null)", "checkin(1)"}},
        // The whole render: the failed check-in is not repeated at the end of the scope.
        FailureCase{
            "checkin_after_copy_fails", true,
            [](ScriptedHost& h) { h.FailCall(HostCallKind::kCheckin, 7, 23); }, 23,
            [] {
              std::vector<std::string> calls = kFormatQuery;
              Append(calls, ParameterReads());
              calls.push_back("square_root");
              Append(calls, Repeat("sample8", 257));
              Append(calls, {"checkout(1)", "copy(flow, output, null, null)", "checkin(1)"});
              return calls;
            }()},
        FailureCase{"map_allocation_fails",
                    false,
                    [](ScriptedHost& h) { h.FailCall(HostCallKind::kNewWorld, 1, 24); },
                    24,
                    {"checkout(1)", "acquire(PF World Suite, 2)", kNewMap, "checkin(1)",
                     "release(PF World Suite, 2)"}},
        FailureCase{
            "map_allocation_fails_after_copy",
            true,
            [](ScriptedHost& h) { h.FailCall(HostCallKind::kNewWorld, 1, 24); },
            24,
            {"checkin(1)", "acquire(PF World Suite, 2)", kNewMap, "release(PF World Suite, 2)"}},
        FailureCase{
            "map_without_pixels",
            false,
            [](ScriptedHost& h) { h.worlds_without_pixels = true; },
            516,
            {kNewMap, "dispose_world(no-pixels)", "checkin(1)", "release(PF World Suite, 2)"}},
        FailureCase{"world_suite_missing_for_the_map",
                    true,
                    [](ScriptedHost& h) {
                      // The suite is missing from the start, so the format question fails as well.
                      // With the flags at 0 the fallback picks 8 bits, and the render gets as far
                      // as the map before it ends.
                      h.OmitSuite(kWorldSuiteName, 2);
                      h.output.image.flags = 0;
                    },
                    516,
                    {"copy(flow, output, null, null)", "checkin(1)", "acquire(PF World Suite, 2)"}},
        FailureCase{"iteration_suite_missing",
                    false,
                    [](ScriptedHost& h) { h.OmitSuite(kIterate8SuiteName, 1); },
                    516,
                    {"progress(32768, 65536)", "acquire(PF Iterate8 Suite, 1)",
                     "dispose_world(world1)", "checkin(1)", "release(PF World Suite, 2)"}},
        FailureCase{"first_progress_aborts",
                    false,
                    [](ScriptedHost& h) { h.FailCall(HostCallKind::kProgress, 1, 77); },
                    77,
                    {kNewMap, "progress(8192, 65536)", "dispose_world(world1)", "checkin(1)",
                     "release(PF World Suite, 2)"}},
        FailureCase{"second_progress_aborts",
                    true,
                    [](ScriptedHost& h) { h.FailCall(HostCallKind::kProgress, 2, -1); },
                    -1,
                    {kNewMap, "progress(8192, 65536)", "progress(32768, 65536)",
                     "dispose_world(world1)", "release(PF World Suite, 2)"}},
        FailureCase{"iteration_fails",
                    false,
                    [](ScriptedHost& h) { h.FailCall(HostCallKind::kIterate8, 1, 25); },
                    25,
                    {"acquire(PF Iterate8 Suite, 1)", "iterate8(0, 7, null, null, output)",
                     "release(PF Iterate8 Suite, 1)", "dispose_world(world1)", "checkin(1)",
                     "release(PF World Suite, 2)"}}),
    test::LabelName());

// An abort at either progress report ends the render before the iteration; the disposed map
// shows how far it got: unsmoothed after the first report, smoothed after the second.
TEST(RenderFrameTest, ProgressAbortEndsTheRenderBeforeTheIteration) {
  struct Row {
    const char* label;
    int nth_report;
    ErrorCode code;
    double radius;  // of the map the abort leaves
    bool smoothed;
  };
  const Row rows[] = {
      {"first report, after the map", 1, 77, 0.0, false},
      {"second report, after the smoothing", 2, 78, 4.0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedHost host(kPixelFormat8, kWidth, kHeight);
    FillPattern(host, kPixelFormat8);
    host.FailCall(HostCallKind::kProgress, row.nth_report, row.code);
    EXPECT_EQ(host.Send(kCmdRender), row.code);
    // No lookup ran, so the output still holds what it had before the iteration.
    EXPECT_EQ(host.pixel_calls, 0);
    ASSERT_EQ(host.worlds.size(), 1u);
    // After the first report the cells must equal the bare property, after the second the property
    // smoothed at radius 4 both ways. That 4 is the scripted host's own smoothness, which this
    // test leaves unset, at full resolution and with square pixels.
    EXPECT_EQ(Bits(host.worlds[0].Floats()), Bits(DirectMap(host.input.image, kPropertyLuminance,
                                                            row.radius, row.radius, row.smoothed)));
  }
}

// ---------------------------------------------------------------------------------------
// What the stages are handed

TEST(RenderFrameTest, StagesGetTheParametersTheFlowSourceAndTheLookupContext) {
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  FillPattern(host, kPixelFormat8);
  const ImageBuffer flow = FlowImage(kPixelFormat8, kWidth, kHeight);
  host.SetFlowLayer(flow);
  // The settings differ from one another so that a mix-up shows: two different points, a phase, a
  // loop and a property other than luminance. The expectations below repeat them as plain values,
  // for example 0x28000 as the radius 2.5.
  host.SetPoint(4, 0x18000, 0x24000);  // (1.5, 2.25)
  host.SetPoint(5, 7 * kFixedOne, kFixedOne);
  host.SetFixed(6, 90 * kFixedOne);  // phase 90 degrees
  host.SetPopup(7, 3);               // ABA
  host.SetPopup(2, 1);               // Red
  host.SetFixed(3, 0x28000);         // smoothness 2.5
  Captured captured;
  CaptureLookup<Pixel8>(host, captured);
  ASSERT_EQ(host.Send(kCmdRender), 0);
  ASSERT_TRUE(captured.seen);

  // The palette, built directly from the same host's sampling with the same values.
  Palette<Pixel8> palette;
  // Builds the palette a second time through the host's own sampling callback, with the phase in
  // degrees and the loop as its popup number. Equal bytes then show that each parameter reached
  // the right argument.
  ASSERT_EQ(BuildPalette<Pixel8>(host.in_data, &host.input.image, FixedPoint{0x18000, 0x24000},
                                 FixedPoint{7 * kFixedOne, kFixedOne}, 90.0, 3,
                                 host.utils.area_sample8, palette),
            0);
  // The size is settled first, so that the byte comparison cannot run past a capture of another
  // length.
  ASSERT_EQ(captured.palette.size(), sizeof palette);
  EXPECT_EQ(std::memcmp(captured.palette.data(), palette.data(), sizeof palette), 0);

  // The map is the flow layer's red, smoothed by 2.5 both ways.
  EXPECT_EQ(Bits(captured.extent_values),
            Bits(DirectMap(flow.image, kPropertyRed, 2.5, 2.5, true)));
  EXPECT_EQ(captured.map_width, kWidth);
  EXPECT_EQ(captured.map_height, kHeight);
  EXPECT_EQ(captured.extent_width, kWidth);
  EXPECT_EQ(captured.extent_height, kHeight);
  // The lookup context must carry the caller's effect reference and input block through to the
  // iteration, not copies of them: the second check compares addresses.
  EXPECT_EQ(captured.effect_ref, host.effect_ref());
  EXPECT_EQ(captured.in_data, &host.in_data);
}

TEST(RenderFrameTest, OutputHoldsPaletteColoursOfTheMap) {
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  FillPattern(host, kPixelFormat8);
  Captured captured;
  CaptureLookup<Pixel8>(host, captured);
  ASSERT_EQ(host.Send(kCmdRender), 0);
  // Truncating lookup (low quality) of every output pixel, computed from what it was handed.
  ImageBuffer map = ImageBuffer::Make(4, kWidth, kHeight, 0);
  // The captured values are packed without gaps, so they can be copied in one block only into a
  // map whose rows join up; hence the 0 as the last argument of Make, where other maps here use 4.
  // The extent equals the whole 9 by 7 frame, so 63 floats fill the map.
  std::memcpy(map.bytes.data(), captured.extent_values.data(),
              captured.extent_values.size() * sizeof(float));
  Palette<Pixel8> palette;
  std::memcpy(palette.data(), captured.palette.data(), sizeof palette);
  // The expected pixels are computed from the captured palette and map, so this test judges the
  // last stage alone. An error in an earlier stage would enter both sides and has to be caught by
  // the test above.
  LookupContext<Pixel8> lookup{palette.data(), &map.image, nullptr, nullptr, kWidth, kHeight};
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      Pixel8 expected{};
      Pixel8 in{};
      LookupTruncating<Pixel8>(&lookup, x, y, &in, &expected);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(host.output.At<Pixel8>(x, y)),
                std::bit_cast<std::uint32_t>(expected))
          << x << "," << y;
    }
  }
}

// The radii expected from a smoothness and the frame's ratios. Horizontal is smoothness x
// downsample x / pixel aspect, vertical is smoothness x downsample. For "quarter_x_aspect_1_2"
// that is 3 x 2 / 4 = 1.5 across and 3 x 1 = 3 down.
struct RadiusCase {
  const char* label;
  Ratio downsample_x, downsample_y, aspect;
  Fixed smoothness;
  bool smooths;
  double horizontal, vertical;
};

class RenderRadiusTest : public ::testing::TestWithParam<RadiusCase> {};

// The radii cannot be seen directly, so the map is compared bit for bit with one smoothed at the
// expected radii. The pattern has distinct channels and steep steps, which makes a wrong radius
// visible in the cells.
TEST_P(RenderRadiusTest, MapIsSmoothedAtTheScaledRadii) {
  const RadiusCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, kWidth, kHeight);
  FillPattern(host, kPixelFormat8);
  host.in_data.downsample_x = c.downsample_x;
  host.in_data.downsample_y = c.downsample_y;
  host.in_data.pixel_aspect_ratio = c.aspect;
  host.SetFixed(3, c.smoothness);
  Captured captured;
  CaptureLookup<Pixel8>(host, captured);
  ASSERT_EQ(host.Send(kCmdRender), 0);
  EXPECT_EQ(Bits(captured.extent_values), Bits(DirectMap(host.input.image, kPropertyLuminance,
                                                         c.horizontal, c.vertical, c.smooths)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderRadiusTest,
    ::testing::Values(
        // Full resolution, square pixels: both radii equal the smoothness.
        RadiusCase{"full_square", {1, 1}, {1, 1}, {1, 1}, 4 * kFixedOne, true, 4.0, 4.0},
        // Half resolution both ways: half the smoothness.
        RadiusCase{"half_resolution", {1, 2}, {1, 2}, {1, 1}, 4 * kFixedOne, true, 2.0, 2.0},
        // Pixels twice as wide as tall: the horizontal radius is half.
        RadiusCase{"aspect_2_1", {1, 1}, {1, 1}, {2, 1}, 4 * kFixedOne, true, 2.0, 4.0},
        RadiusCase{"quarter_x_aspect_1_2", {1, 4}, {1, 1}, {1, 2}, 3 * kFixedOne, true, 1.5, 3.0},
        // 511 is capped at 498; 497 is not.
        RadiusCase{"cap_511", {1, 1}, {1, 1}, {1, 1}, 511 * kFixedOne, true, 498.0, 498.0},
        RadiusCase{"cap_498", {1, 1}, {1, 1}, {1, 1}, 498 * kFixedOne, true, 498.0, 498.0},
        RadiusCase{"below_cap_497", {1, 1}, {1, 1}, {1, 1}, 497 * kFixedOne, true, 497.0, 497.0},
        // Zero or below: no smoothing at all.
        RadiusCase{"zero", {1, 1}, {1, 1}, {1, 1}, 0, false, 0, 0},
        RadiusCase{"negative", {1, 1}, {1, 1}, {1, 1}, -kFixedOne, false, 0, 0}),
    test::LabelName());

// A smoothing buffer that cannot be had costs that direction its smoothing, not the frame.
// Requests 1 to 3 are the row pass's (kernel, tails, line), 4 to 6 the column pass's.
TEST(RenderFrameTest, RefusedSmoothingBufferStillRendersWithTheOtherDirectionSmoothed) {
  for (int refused = 1; refused <= 6; ++refused) {
    SCOPED_TRACE(refused);
    ScriptedHost host(kPixelFormat8, kWidth, kHeight);
    FillPattern(host, kPixelFormat8);
    host.SetFixed(3, 2 * kFixedOne);
    // Refuses the request with the given number, counted from 1, so the loop visits each of the
    // six buffers in turn.
    test::FailingAllocator allocator(refused);
    RenderContext context = host.MakeRenderContext();
    context.smoothing_allocator = &allocator.allocator();
    Captured captured;
    CaptureLookup<Pixel8>(host, captured);
    // RenderFrame is called directly instead of through Send, because the allocator has to be
    // placed in the context first.
    ASSERT_EQ(RenderFrame(context), 0);
    // The pass that lost a buffer must leave the cells as they were, which the direct map
    // expresses by a radius of 0. Refusing request 2 gives radii 0 and 2, refusing request 5 gives
    // 2 and 0.
    const bool rows_refused = refused <= 3;
    EXPECT_EQ(Bits(captured.extent_values),
              Bits(DirectMap(host.input.image, kPropertyLuminance, rows_refused ? 0.0 : 2.0,
                             rows_refused ? 2.0 : 0.0, true)));
    // Buffers granted before the refusal must go back too: with request 3 refused, the two
    // obtained for the same pass may not stay behind.
    EXPECT_EQ(allocator.outstanding(), 0u);
  }
}

struct QualityCase {
  const char* label;
  std::int32_t quality;
  bool interpolating;
};

class RenderQualityTest : public ::testing::TestWithParam<QualityCase> {};

// Which lookup ran is read from the function pointer handed to the host's iteration, not from
// pixels. A 3 by 2 frame without a pattern is therefore enough.
TEST_P(RenderQualityTest, QualityChoosesTheLookup) {
  const QualityCase& c = GetParam();
  // The pointers are turned into plain addresses, because the three depths have lookups of
  // different types while the host logs a single pointer type.
  const auto expected8 = reinterpret_cast<const void*>(
      c.interpolating ? &LookupInterpolating<Pixel8> : &LookupTruncating<Pixel8>);
  const auto expected16 = reinterpret_cast<const void*>(
      c.interpolating ? &LookupInterpolating<Pixel16> : &LookupTruncating<Pixel16>);
  const auto expected_float = reinterpret_cast<const void*>(
      c.interpolating ? &LookupInterpolating<PixelF> : &LookupTruncating<PixelF>);
  for (auto [format, kind, expected] :
       {std::tuple{kPixelFormat8, HostCallKind::kIterate8, expected8},
        std::tuple{kPixelFormat16, HostCallKind::kIterate16, expected16},
        std::tuple{kPixelFormatFloat, HostCallKind::kIterateFloat, expected_float}}) {
    ScriptedHost host(format, 3, 2);
    host.in_data.quality = c.quality;
    ASSERT_EQ(host.Send(kCmdRender), 0);
    ASSERT_EQ(host.CallsOf(kind).size(), 1u);
    EXPECT_EQ(host.CallsOf(kind)[0]->pointer, expected);
  }
}

// High quality is the one value that interpolates: 2 lies above it and still has to get the
// truncating lookup.
INSTANTIATE_TEST_SUITE_P(Table, RenderQualityTest,
                         ::testing::Values(QualityCase{"high_1", 1, true},
                                           QualityCase{"low_0", 0, false},
                                           QualityCase{"other_2", 2, false}),
                         test::LabelName());

// ---------------------------------------------------------------------------------------
// Input and output of different sizes: the map covers both, the lookup the flow source.

struct SizeCase {
  const char* label;
  std::int32_t input_w, input_h, output_w, output_h;
  bool flow_layer;
  std::int32_t map_w, map_h, extent_w, extent_h;
};

class RenderSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RenderSizeTest, MapCoversInputAndOutputAndTheLookupKnowsTheFlowSource) {
  const SizeCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, c.input_w, c.input_h);
  // The output is replaced because the host is constructed with a single size. It starts out
  // filled with 0xEE instead of zeros.
  host.output = ImageBuffer::Make(4, c.output_w, c.output_h, 4, std::byte{0xEE});
  FillPattern(host, kPixelFormat8);
  // The 5 by 5 layer matches none of the table's sizes. It is scaled to the output, so the extent
  // must be the output's size and not 5 by 5.
  if (c.flow_layer) host.SetFlowLayer(FlowImage(kPixelFormat8, 5, 5));
  host.SetFixed(3, 3 * kFixedOne);
  Captured captured;
  CaptureLookup<Pixel8>(host, captured);
  ASSERT_EQ(host.Send(kCmdRender), 0);
  EXPECT_EQ(host.CallsOf(HostCallKind::kNewWorld)[0]->text,
            "new_world(" + std::to_string(c.map_w) + ", " + std::to_string(c.map_h) + ", 0, argb)");
  EXPECT_EQ(captured.extent_width, c.extent_w);
  EXPECT_EQ(captured.extent_height, c.extent_h);
  // Every cell the lookup may read was written and smoothed: no poison left.
  for (float v : captured.extent_values) EXPECT_FALSE(std::isnan(v));
  // The number of lookups follows the output alone, whatever the size of the input or the map: a 3
  // by 2 output takes 6.
  EXPECT_EQ(host.pixel_calls, c.output_w * c.output_h);
  EXPECT_EQ(host.Leaks(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderSizeTest,
    ::testing::Values(SizeCase{"equal", 6, 4, 6, 4, false, 6, 4, 6, 4},
                      SizeCase{"output_larger", 4, 3, 7, 5, false, 7, 5, 4, 3},
                      SizeCase{"output_larger_with_flow_layer", 4, 3, 7, 5, true, 7, 5, 7, 5},
                      SizeCase{"output_wider_input_taller", 4, 6, 7, 2, false, 7, 6, 4, 6},
                      SizeCase{"output_smaller", 7, 5, 3, 2, false, 7, 5, 7, 5},
                      SizeCase{"output_smaller_with_flow_layer", 7, 5, 3, 2, true, 7, 5, 3, 2}),
    test::LabelName());

// ---------------------------------------------------------------------------------------
// Parameter reads and the resolution factors

struct ReadCase {
  const char* label;
  Fixed stored;
  bool checkout_fails;
  double expected;
};

class ReadParamValueTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadParamValueTest, ReadsTheFixedValueAndChecksInWhateverTheCheckOutSaid) {
  const ReadCase& c = GetParam();
  ScriptedHost host(kPixelFormat8, 2, 2);
  host.SetFixed(3, c.stored);
  if (c.checkout_fails) host.FailCall(HostCallKind::kCheckout, 1, 5);
  // Index, time, step and scale are four different numbers, so arguments passed on in the wrong
  // order show in the logged call.
  const double value = ReadParamValue(host.in_data, 3, 17, 2, 30);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(c.expected));
  // Exactly two calls are expected in the failing case as well: a check-out that fails is still
  // followed by its check-in.
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].text, "checkout(3)");
  EXPECT_THAT(host.calls[0].args, ElementsAreArray({3, 17, 2, 30}));
  EXPECT_EQ(host.calls[1].kind, HostCallKind::kCheckin);
  // The check-in gets the record the check-out was given.
  EXPECT_EQ(host.calls[1].pointer, host.calls[0].pointer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadParamValueTest,
    ::testing::Values(ReadCase{"one_and_a_half", 0x18000, false, 1.5},
                      ReadCase{"minus_half", -0x8000, false, -0.5},
                      // 2147483647 / 65536, exact in double.
                      ReadCase{"largest", 0x7FFFFFFF, false, 32767.9999847412109375},
                      ReadCase{"smallest_step", 1, false, 1.52587890625e-05},
                      // A check-out that wrote nothing reads the cleared record: 0.
                      ReadCase{"checkout_fails", 0x18000, true, 0.0}),
    test::LabelName());

// Ratios in, factors out, before any smoothness is applied. For "aspect_1_2_quarter" the
// horizontal factor is (1 x 2/1) / 4 = 0.5, and the vertical one ignores the aspect and stays 1.
struct ScaleCase {
  const char* label;
  Ratio x, y, aspect;
  double horizontal, vertical;
};

class ResolutionScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ResolutionScaleTest, Factors) {
  const ScaleCase& c = GetParam();
  // Only the three ratios are filled in, so the factors may depend on nothing else in the input
  // block.
  InputData in_data{};
  in_data.downsample_x = c.x;
  in_data.downsample_y = c.y;
  in_data.pixel_aspect_ratio = c.aspect;
  const ResolutionFactors f = ResolutionScale(in_data);
  // The bits must match, so the order of operations is part of the contract. Dividing by the
  // downsample before applying the aspect could round differently in a case such as 10/11 over 3.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(f.horizontal), std::bit_cast<std::uint64_t>(c.horizontal));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(f.vertical), std::bit_cast<std::uint64_t>(c.vertical));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolutionScaleTest,
    ::testing::Values(
        ScaleCase{"full_square", {1, 1}, {1, 1}, {1, 1}, 1.0, 1.0},
        ScaleCase{"half", {1, 2}, {1, 2}, {1, 1}, 0.5, 0.5},
        ScaleCase{"aspect_2_1", {1, 1}, {1, 1}, {2, 1}, 0.5, 1.0},
        // (1 x (10/11)) / 3 in double, in that order.
        ScaleCase{
            "aspect_11_10_third", {1, 3}, {2, 3}, {11, 10}, (1.0 * (10.0 / 11.0)) / 3.0, 2.0 / 3.0},
        ScaleCase{"aspect_1_2_quarter", {1, 4}, {1, 1}, {1, 2}, 0.5, 1.0}),
    test::LabelName());

}  // namespace
}  // namespace vadozadi
