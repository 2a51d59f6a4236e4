// SPDX-License-Identifier: MIT
// The reference host's own rules: area sampling, scale-to-fit copy, depth conversion, digests,
// the property list check and parameters over time.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "hostapi/identity.h"
#include "tests/e2e/e2e_support.h"

namespace vadozadi::e2e {
namespace {

using refhost::Depth;
using refhost::OwnedImage;

// Small images are built by hand or by a pattern and passed as records to the host's sampling,
// copying and conversion functions, and the results are compared exactly with values worked out in
// advance. Later tests compare a module's registration with its property list, then set values and
// keyframes on hosts made by MakeHost and read them back directly or through a render. Each test
// builds its own images and hosts, so the order of tests does not matter. F turns pixels into
// fixed point with 16 fraction bits, so 1.5 becomes 98304; the cast drops any finer fraction.
constexpr Fixed F(double pixels) { return static_cast<Fixed>(pixels * 65536.0); }

// 4 x 3 pixels: red = 1 + x + 4y (1..12), green = 2 * red, blue = 255 - red, alpha 255.
OwnedImage Numbered8() {
  OwnedImage image(4, 3, Depth::k8, {8, false});
  for (std::int32_t y = 0; y < 3; ++y) {
    for (std::int32_t x = 0; x < 4; ++x) {
      const auto red = static_cast<std::uint8_t>(1 + x + 4 * y);
      // Channels are listed alpha, red, green, blue. The casts are required because braces refuse
      // to narrow an int; the largest green is 2 * 12 = 24, so nothing is cut off.
      image.At<Pixel8>(x, y) = {255, red, static_cast<std::uint8_t>(2 * red),
                                static_cast<std::uint8_t>(255 - red)};
    }
  }
  return image;
}

// One sampling call and its result. Positions and radii are in pixels and go through F; count is
// the number of pixels averaged, including those outside the layer.
struct SampleRow {
  const char* label;
  double x, y, x_radius, y_radius;
  Pixel8 expected;
  std::int32_t count;
};

TEST(AreaSampling, EightBitRuleRowByRow) {
  // The sum is divided by the count of all pixels in the span, not only those inside the image, so
  // a sample over the edge fades towards transparent. Halves round up in each channel.
  const OwnedImage image = Numbered8();
  const SampleRow rows[] = {
      // Pixel (1,1): red 6.
      {"radius 0 at a centre", 1.5, 1.5, 0, 0, {255, 6, 12, 249}, 1},
      // (2.0, 1.0) lies on a corner: floor takes pixel (2,1), red 7.
      {"radius 0 on a corner takes the pixel below and right",
       2.0,
       1.0,
       0,
       0,
       {255, 7, 14, 248},
       1},
      // Pixel (-1, 0) is outside: transparent black.
      {"radius 0 outside the layer", -0.25, 0.5, 0, 0, {0, 0, 0, 0}, 1},
      // Centres 1.5 and 2.5 lie on the closed interval [1.5, 2.5]; rows 0 and 1 likewise:
      // reds 2, 3, 6, 7 sum 18, mean 4.5 rounds up to 5; blues 1002 / 4 = 250.5 -> 251.
      {"half-pixel radius includes both edges", 2.0, 1.0, 0.5, 0.5, {255, 5, 9, 251}, 4},
      // No centre within [1.75, 2.25]: the pixel under the point, (2,1).
      {"radius below half a pixel", 2.0, 1.0, 0.25, 0.25, {255, 7, 14, 248}, 1},
      // x from 0.5 to 2.5 takes columns 0..2 of row 1: reds 5, 6, 7.
      {"separate radii", 1.5, 1.5, 1.0, 0, {255, 6, 12, 249}, 3},
      // Columns and rows -1 and 0: only (0,0) is inside; red 1/4 -> 0, green 2/4 = 0.5 -> 1,
      // blue 254/4 = 63.5 -> 64, alpha 255/4 = 63.75 -> 64.
      {"outside pixels count as transparent black", 0.0, 0.0, 1.0, 1.0, {64, 0, 1, 64}, 4},
      // A negative radius counts as 0.
      {"negative radius", 1.5, 1.5, -3.0, -3.0, {255, 6, 12, 249}, 1},
  };
  for (const SampleRow& row : rows) {
    SCOPED_TRACE(row.label);
    // Both outputs start with values that no row expects, so a call that reports success without
    // writing them fails the comparison.
    Pixel8 got{1, 2, 3, 4};
    std::int32_t count = 0;
    // ASSERT ends the test at the first call that returns an error, since the pixel and count
    // would then mean nothing.
    ASSERT_EQ(refhost::SampleArea8(image.record(), F(row.x), F(row.y), F(row.x_radius),
                                   F(row.y_radius), &got, &count),
              kErrNone);
    EXPECT_EQ(std::memcmp(&got, &row.expected, sizeof got), 0)
        << int(got.alpha) << " " << int(got.red) << " " << int(got.green) << " " << int(got.blue);
    EXPECT_EQ(count, row.count);
  }
}

TEST(AreaSampling, SixteenBitAndFloatMeans) {
  // Two pixels in one row are enough to tell a rounded integer mean from a float one. 32768 is
  // full scale at this depth, so the sums 65536 and 65535 also need an accumulator wider than 16
  // bits.
  OwnedImage deep(2, 1, Depth::k16);
  deep.At<Pixel16>(0, 0) = {32768, 32767, 1, 0};
  deep.At<Pixel16>(1, 0) = {32768, 32768, 2, 3};
  Pixel16 got16{};
  // Both centres within [0.5, 1.5]: 32767.5 rounds up, 1.5 -> 2, 1.5 -> 2.
  ASSERT_EQ(refhost::SampleArea16(deep.record(), F(1.0), F(0.5), F(0.5), 0, &got16), kErrNone);
  EXPECT_EQ(got16.alpha, 32768);
  EXPECT_EQ(got16.red, 32768);
  EXPECT_EQ(got16.green, 2);
  EXPECT_EQ(got16.blue, 2);

  OwnedImage flt(2, 1, Depth::kFloat);
  flt.At<PixelF>(0, 0) = {1.0f, 0.25f, 0.1f, -1.0f};
  flt.At<PixelF>(1, 0) = {1.0f, 0.5f, 0.2f, 3.0f};
  PixelF got{};
  ASSERT_EQ(refhost::SampleAreaFloat(flt.record(), F(1.0), F(0.5), F(0.5), 0, &got), kErrNone);
  // 0.25, 0.5 and their mean 0.375 are exact in binary, so plain equality is right here. 0.1 and
  // 0.2 are not, which is why green is compared bit by bit with a mean computed the same way.
  EXPECT_EQ(got.red, 0.375f);
  // The sum in double, one rounding to float at the end.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(got.green),
            std::bit_cast<std::uint32_t>(static_cast<float>((double(0.1f) + double(0.2f)) / 2.0)));
  EXPECT_EQ(got.blue, 1.0f);  // values beyond full scale are averaged as they are
  // Two inside of four: 0.25 and 0.5 over 4.
  ASSERT_EQ(refhost::SampleAreaFloat(flt.record(), F(1.0), F(0.0), F(0.5), F(0.5), &got), kErrNone);
  // The span covers rows -1 and 0, and row -1 contributes zeros: red is 0.75 / 4 = 0.1875 and
  // alpha is 2 / 4 = 0.5.
  EXPECT_EQ(got.red, 0.1875f);
  EXPECT_EQ(got.alpha, 0.5f);
}

// A span holds the first and last pixel index, both included, whose centres i + 0.5 lie in [c - r,
// c + r]. For 2.0 and 1.5 that is [0.5, 3.5], giving 0 to 3; with 1.4 the outer centres drop out,
// giving 1 to 2. If no centre fits, as for 10.25 and 0.2, the span is the pixel floor(c). Floor
// matters below zero: -0.5 belongs to pixel -1, where truncation would give 0.
TEST(AreaSampling, AxisSpans) {
  struct Row {
    double c, r;
    std::int64_t first, last;
  } rows[] = {
      {0.5, 0.0, 0, 0}, {0.0, 0.0, 0, 0},    {-0.5, 0.0, -1, -1}, {-1.0, 0.0, -1, -1},
      {2.0, 1.0, 1, 2}, {2.0, 1.5, 0, 3},    {2.0, 1.4, 1, 2},    {10.25, 0.2, 10, 10},
      {3.0, 0.5, 2, 3}, {-2.0, 2.0, -4, -1},
  };
  for (const Row& row : rows) {
    const auto span = refhost::SampleAxisSpan(F(row.c), F(row.r));
    EXPECT_EQ(span.first, row.first) << row.c << " r " << row.r;
    EXPECT_EQ(span.last, row.last) << row.c << " r " << row.r;
  }
}

TEST(Copy, EqualSizesCopyPixelForPixelAndOtherSizesTakeNearestCentres) {
  const OwnedImage src = MakeImage(Pattern::kRamp, 4, 2, Depth::k8);
  // The target has another layout than the source, so the copy must place rows by the target's own
  // record. PackedBytes leaves the layout out, which makes the two images comparable.
  OwnedImage same(4, 2, Depth::k8, {12, true});
  // A null rectangle stands for the whole image, and the last argument is the size of a pixel in
  // bytes: 4 at 8 bits per channel, 8 at 16.
  ASSERT_EQ(refhost::CopyScaled(src.record(), same.record(), nullptr, nullptr, 4), kErrNone);
  EXPECT_EQ(same.PackedBytes(), src.PackedBytes());

  // Down to 2 x 1: columns (2x + 1) * 4 / 4 = 1 and 3, row (1) * 2 / 2 = 1.
  OwnedImage small(2, 1, Depth::k8);
  ASSERT_EQ(refhost::CopyScaled(src.record(), small.record(), nullptr, nullptr, 4), kErrNone);
  EXPECT_EQ(std::memcmp(&small.At<Pixel8>(0, 0), &src.At<Pixel8>(1, 1), 4), 0);
  EXPECT_EQ(std::memcmp(&small.At<Pixel8>(1, 0), &src.At<Pixel8>(3, 1), 4), 0);

  // Up to 5 wide from 2: columns 0, 0, 1, 1, 1 ((2x + 1) * 2 / 10).
  const OwnedImage two = MakeImage(Pattern::kRamp, 2, 1, Depth::k16);
  OwnedImage wide(5, 1, Depth::k16);
  ASSERT_EQ(refhost::CopyScaled(two.record(), wide.record(), nullptr, nullptr, 8), kErrNone);
  const int expected_column[] = {0, 0, 1, 1, 1};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(std::memcmp(&wide.At<Pixel16>(x, 0), &two.At<Pixel16>(expected_column[x], 0), 8), 0)
        << x;
  }

  // Rectangles, and rectangles reaching outside are refused.
  OwnedImage target(4, 2, Depth::k8);
  // Zeroed first so that the check of (1, 1) below can show that nothing was written beside the
  // one-pixel target rectangle.
  target.FillZero();
  // Rectangles are left, top, right, bottom, with right and bottom excluded. This one is the
  // single pixel (2, 0), and the next is the single pixel (0, 1).
  const Rect from{2, 0, 3, 1};
  const Rect to{0, 1, 1, 2};
  ASSERT_EQ(refhost::CopyScaled(src.record(), target.record(), &from, &to, 4), kErrNone);
  EXPECT_EQ(std::memcmp(&target.At<Pixel8>(0, 1), &src.At<Pixel8>(2, 0), 4), 0);
  EXPECT_EQ(target.At<Pixel8>(1, 1).alpha, 0);
  // The right edge 5 exceeds the width 4. The call must return an error rather than clip the
  // rectangle to the image.
  const Rect outside{3, 0, 5, 1};
  EXPECT_EQ(refhost::CopyScaled(src.record(), target.record(), &outside, nullptr, 4),
            refhost::kErrBadArgument);
}

TEST(Images, DigestIgnoresLayoutAndSeesEveryPixel) {
  const OwnedImage plain = MakeImage(Pattern::kPhoto, 9, 7, Depth::k16);
  OwnedImage padded(9, 7, Depth::k16, {40, true});
  // Gives the second image the same pixels in a different layout, so any difference between the
  // digests could only come from padding or row order.
  ASSERT_EQ(refhost::CopyScaled(plain.record(), padded.record(), nullptr, nullptr, 8), kErrNone);
  EXPECT_EQ(refhost::RenderDigest(plain), refhost::RenderDigest(padded));
  // One flipped low bit in the last pixel of the last row is the smallest change possible, and a
  // digest that stopped early would miss it.
  padded.At<Pixel16>(8, 6).blue ^= 1;
  EXPECT_NE(refhost::RenderDigest(plain), refhost::RenderDigest(padded));
  // FNV-1a 64 of "a" is af63dc4c8601ec8c.
  EXPECT_EQ(refhost::Fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
}

TEST(Images, PoisonFillsEveryPixelAndCountsAsUnwritten) {
  for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
    OwnedImage image(5, 3, depth, {4, false});
    image.FillPoison();
    EXPECT_EQ(image.CountPoisonPixels(), 15);
    // Writing zeros still counts as writing: the poison pattern differs from a transparent black
    // pixel, so the count drops from 15 to 14.
    image.SetChannels(2, 1, {0, 0, 0, 0});
    EXPECT_EQ(image.CountPoisonPixels(), 14);
  }
  OwnedImage map(1, 1, Depth::k8);
  map.FillPoison();
  float cell;
  // An 8-bit pixel takes the same four bytes as one float map cell. memcpy reads them as a float
  // without breaking the aliasing rules.
  std::memcpy(&cell, map.Row(0), 4);
  EXPECT_TRUE(std::isnan(cell)) << "a poisoned map cell reads as NaN";
}

TEST(Images, DepthConversionRoundsToNearest) {
  OwnedImage eight(3, 1, Depth::k8);
  eight.At<Pixel8>(0, 0) = {255, 128, 1, 0};
  eight.At<Pixel8>(1, 0) = {0, 127, 254, 64};
  const OwnedImage deep = refhost::ConvertDepth(eight, Depth::k16);
  // 128 * 32768 / 255 = 16448.25 -> 16448; 1 * 32768 / 255 = 128.502 -> 129.
  EXPECT_EQ(deep.At<Pixel16>(0, 0).alpha, 32768);
  EXPECT_EQ(deep.At<Pixel16>(0, 0).red, 16448);
  EXPECT_EQ(deep.At<Pixel16>(0, 0).green, 129);
  // The way back is exact because one 8-bit step spans about 128.5 of the 16-bit steps, so
  // rounding cannot reach a neighbouring value: 129 * 255 / 32768 = 1.004, which rounds to 1.
  const OwnedImage back = refhost::ConvertDepth(deep, Depth::k8);
  EXPECT_EQ(back.PackedBytes(), eight.PackedBytes()) << "8 -> 16 -> 8 is lossless";
  const OwnedImage flt = refhost::ConvertDepth(eight, Depth::kFloat);
  EXPECT_EQ(flt.At<PixelF>(0, 0).red, static_cast<float>(128.0 / 255.0));
  EXPECT_EQ(refhost::ConvertDepth(flt, Depth::k8).PackedBytes(), eight.PackedBytes());
}

TEST(PropertyList, TheModulesListAgreesWithItsRegistration) {
  const auto module = TheModule();
  const auto& reg = module->registration();
  // The registration callback must be called exactly once; a second call makes loading fail, as
  // the RegisterTwice case below checks.
  EXPECT_EQ(reg.calls, 1);
  EXPECT_EQ(reg.name, kEffectName);
  EXPECT_EQ(reg.category, kEffectCategory);
  EXPECT_EQ(reg.entry_point_name, kEntryPointName);
  EXPECT_EQ(static_cast<std::uint32_t>(reg.kind), kEffectKind);
  EXPECT_EQ(reg.api_major, 13);
  EXPECT_EQ(reg.api_minor, 28);
  EXPECT_EQ(reg.reserved_info, 8);
  // The skip comes after the registration checks because those need no property list and hold in
  // every build.
  if (!module->property_list()) GTEST_SKIP() << "the build made no property list";
  const auto& list = *module->property_list();
  EXPECT_TRUE(refhost::CompareIdentity(reg, list).empty());
  const std::vector<std::string> keys = {"kind", "name", "catg", "8664", "ePVR", "eSVR", "eVER",
                                         "eINF", "eGLO", "eGL2", "eMNA", "aeFL", "eURL"};
  // Comparing whole vectors fixes the order of the keys as well as their presence.
  EXPECT_EQ(list.keys, keys);
  EXPECT_EQ(list.list_major, 2);
  EXPECT_EQ(list.list_minor, 0);

  auto host = MakeHost();  // Global Setup is checked against eVER, eGLO and eGL2 as well
  EXPECT_EQ(host->version(), list.version);
  EXPECT_EQ(static_cast<std::uint32_t>(host->out_flags()), list.out_flags);
  EXPECT_EQ(static_cast<std::uint32_t>(host->out_flags2()), list.out_flags2);
}

// A stand-in registration that names another category than the property list.
ErrorCode RegisterOtherCategory(void* host_ptr, RegisterCallback callback) {
  // Apart from the category, this passes the module's own constants and the numbers 13, 28 and 8
  // expected above, so the category is the disagreement the host has to report.
  return callback(host_ptr, kEffectName, kEffectMatchName, "Blur", kEntryPointName,
                  static_cast<std::int32_t>(kEffectKind), 13, 28, 8, kSupportUrl);
}
// Calls back twice with the same data and returns only the second result, so what the host has to
// refuse is the repetition itself.
ErrorCode RegisterTwice(void* host_ptr, RegisterCallback callback) {
  RegisterOtherCategory(host_ptr, callback);
  return RegisterOtherCategory(host_ptr, callback);
}
// Ignores its arguments and returns 0. The module needs an entry point, but the cases below are
// about registration.
ErrorCode NoMain(std::int32_t, InputData*, OutputData*, ParamDef**, Image*, void*) { return 0; }

TEST(PropertyList, DisagreementAndMalformedListsAreRefused) {
  const std::string list = PropertyListPath();
  if (list.empty()) GTEST_SKIP() << "the build made no property list";
  refhost::LoadOptions options;
  options.property_list_file = list;
  // A try block instead of EXPECT_THROW, because the message is checked too: it must name the
  // field and give both values. Without ADD_FAILURE, a load that succeeds would pass unnoticed.
  try {
    refhost::Module::FromFunctions(&NoMain, &RegisterOtherCategory, options);
    ADD_FAILURE() << "a disagreeing category was accepted";
  } catch (const refhost::HostError& e) {
    EXPECT_NE(std::string(e.what()).find("category: registration 'Blur', property list 'Stylize'"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(refhost::Module::FromFunctions(&NoMain, &RegisterTwice), refhost::HostError);

  // Raw bytes go straight to the parser, with no module involved; both malformed lists must end in
  // a HostError.
  std::vector<std::uint8_t> truncated = {1, 0, 0, 0, 0, 0, 13, 0, 0, 0, 'M', 'I', 'B', '8'};
  EXPECT_THROW(refhost::ParsePropertyList(truncated), refhost::HostError);
  std::vector<std::uint8_t> wrong_version = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_THROW(refhost::ParsePropertyList(wrong_version), refhost::HostError);
}

TEST(Parameters, DeclaredTableBecomesTheHostsTable) {
  auto host = MakeHost();
  const auto& params = host->params();
  // ASSERT, because the loop below indexes the table up to 7 and must not run on a shorter one.
  ASSERT_EQ(params.size(), 8u);
  EXPECT_EQ(host->num_params(), 8);
  const char* names[] = {"Input",    "Flow Layer", "Property", "Smoothness",
                         "Sample A", "Sample B",   "Phase",    "Color Loop"};
  // Starts at 1, so the input layer's entry 0 is counted but its name is not compared. For the
  // others, id and index both equal the position in the table.
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(params[i].name, names[i]);
    EXPECT_EQ(params[i].id, i);
    EXPECT_EQ(params[i].index, i);
  }
  const auto& smooth = host->Param("smoothness");  // case-insensitive
  EXPECT_STREQ(smooth.TypeName(), "slider");
  EXPECT_EQ(smooth.valid_max, 511.0);
  EXPECT_EQ(smooth.slider_max, 50.0);
  EXPECT_EQ(smooth.default_x, 4.0);
  EXPECT_EQ(host->Param("Property").choices.size(), 8u);
  EXPECT_EQ(host->Param("Property").choices[6], "Hue");
  EXPECT_EQ(host->Param("Color Loop").choices,
            (std::vector<std::string>{"AB", "BA", "ABA", "BAB"}));
  // A misspelt name must throw, and the message must offer the nearest real name in quotes.
  try {
    host->Param("Smoothnes");
    ADD_FAILURE();
  } catch (const refhost::HostError& e) {
    EXPECT_NE(std::string(e.what()).find("'Smoothness'"), std::string::npos) << e.what();
  }
}

TEST(Parameters, KeyframesInterpolateLinearlyAndPopupsHold) {
  auto host = MakeHost();
  const std::int32_t phase = host->Param("Phase").index;
  // The keys are given out of time order on purpose; the host must order them itself. Times before
  // the first key take its value and times after the last take that one's. At 1.5, halfway from 90
  // to -30, the result is 30.
  host->SetKeyframes(phase, {{1.0, {90.0}}, {0.0, {0.0}}, {2.0, {-30.0}}});
  EXPECT_EQ(host->ValueAt(phase, -1.0, 10, 10).x, 0.0);
  EXPECT_EQ(host->ValueAt(phase, 0.5, 10, 10).x, 45.0);
  EXPECT_EQ(host->ValueAt(phase, 1.5, 10, 10).x, 30.0);
  EXPECT_EQ(host->ValueAt(phase, 9.0, 10, 10).x, -30.0);
  const std::int32_t loop = host->Param("Color Loop").index;
  // Popup values count from 1, so 4 is the last of the four entries. The value stays at 1 until
  // the next key's time is reached, since a blend such as 2.5 would name no entry.
  host->SetKeyframes(loop, {{0.0, {1}}, {1.0, {4}}});
  EXPECT_EQ(host->ValueAt(loop, 0.99, 10, 10).x, 1);
  EXPECT_EQ(host->ValueAt(loop, 1.0, 10, 10).x, 4);
  // Point defaults are percentages of the layer: 25% and 75% of 40 x 20.
  const auto a = host->ValueAt(host->Param("Sample A").index, 0.0, 40, 20);
  EXPECT_EQ(a.x, 10.0);
  EXPECT_EQ(a.y, 5.0);
  // A layer parameter has no number to set, so a numeric value must be refused.
  EXPECT_THROW(host->SetValue("Flow Layer", {1}), refhost::HostError);
}

TEST(Parameters, CheckOutDeliversTheValueAtTheRenderTime) {
  const OwnedImage input = MakeImage(Pattern::kPhoto, 32, 24, Depth::k8);
  auto keyed = MakeHost();
  keyed->SetKeyframes(keyed->Param("Phase").index, {{0.0, {0.0}}, {1.0, {90.0}}});
  keyed->SetKeyframes(keyed->Param("Sample B").index, {{0.0, {0.0, 0.0}}, {1.0, {30.0, 20.0}}});
  OwnedImage out_keyed(32, 24, Depth::k8);
  refhost::RenderSettings half_second;
  // Time is a count of units: 15 at 30 per second is 0.5 s, halfway between the keys. Phase is
  // then 45 and Sample B is (15, 10), the constants given to the second host.
  half_second.time = 15;
  half_second.time_scale = 30;
  ASSERT_TRUE(keyed->Render(input, out_keyed, half_second).ok());

  auto fixed = MakeHost();
  fixed->SetValue("Phase", {45.0});
  fixed->SetValue("Sample B", {15.0, 10.0});
  OwnedImage out_fixed(32, 24, Depth::k8);
  ASSERT_TRUE(fixed->Render(input, out_fixed).ok());
  const auto& a = keyed->observations().samples;
  const auto& b = fixed->observations().samples;
  // The sizes must match before the loop, which uses the length of one list to index both.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].y, b[i].y);
  }
  // Equal sample positions show that the points arrived; equal pixels extend the check to
  // everything else that shapes the image.
  EXPECT_EQ(out_keyed.PackedBytes(), out_fixed.PackedBytes());
}

}  // namespace
}  // namespace vadozadi::e2e
