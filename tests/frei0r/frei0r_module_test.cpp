// SPDX-License-Identifier: MIT
// vadozadi.so through its frei0r functions, loaded as a frei0r host loads it.
#include <dlfcn.h>
extern "C" {
#include <frei0r.h>
}
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/parameter_set.h"
#include "hostapi/popup_choices.h"
#include "refhost/host.h"
#include "refhost/image.h"
#include "refhost/module.h"

namespace {

using vadozadi::ParamSpec;

// The frei0r functions, looked up by name as hosts do.
struct Frei0rModule {
  void* handle = nullptr;
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*plugin_info)(f0r_plugin_info_t*) = nullptr;
  void (*param_info)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*set_param)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*get_param)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                  uint32_t*) = nullptr;
};

template <class Function>
void Resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  ASSERT_NE(function, nullptr) << "vadozadi.so does not export " << name;
}

const Frei0rModule& Module() {
  static const Frei0rModule module = [] {
    Frei0rModule m;
    m.handle = dlopen(VADOZADI_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
      ADD_FAILURE() << "cannot load " << VADOZADI_FREI0R_MODULE << ": " << dlerror();
      return m;
    }
    Resolve(m.handle, "f0r_init", m.init);
    Resolve(m.handle, "f0r_deinit", m.deinit);
    Resolve(m.handle, "f0r_get_plugin_info", m.plugin_info);
    Resolve(m.handle, "f0r_get_param_info", m.param_info);
    Resolve(m.handle, "f0r_construct", m.construct);
    Resolve(m.handle, "f0r_destruct", m.destruct);
    Resolve(m.handle, "f0r_set_param_value", m.set_param);
    Resolve(m.handle, "f0r_get_param_value", m.get_param);
    Resolve(m.handle, "f0r_update", m.update);
    Resolve(m.handle, "f0r_update2", m.update2);
    return m;
  }();
  return module;
}

class Frei0rTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Module().update, nullptr);
    ASSERT_EQ(Module().init(), 1);
  }
};

// Frei0r parameter indices, in the order the filter declares them.
enum : int {
  kProperty,
  kSmoothness,
  kSampleAX,
  kSampleAY,
  kSampleBX,
  kSampleBY,
  kPhase,
  kColorLoop,
  kQuality,
  kPhaseDegrees,
  kParamCount,
};

struct Instance {
  f0r_instance_t handle;
  Instance(unsigned width, unsigned height) : handle(Module().construct(width, height)) {}
  ~Instance() {
    if (handle != nullptr) Module().destruct(handle);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void SetText(int index, const char* text) {
    f0r_param_string value = const_cast<char*>(text);
    Module().set_param(handle, &value, index);
  }
  void SetDouble(int index, double number) { Module().set_param(handle, &number, index); }
  std::string Text(int index) const {
    f0r_param_string value = nullptr;
    Module().get_param(handle, &value, index);
    return value != nullptr ? std::string(value) : std::string("(null)");
  }
  double Double(int index) const {
    double number = -12345.0;
    Module().get_param(handle, &number, index);
    return number;
  }
};

std::string Entry(const char* choices, int value) {
  return std::string(vadozadi::PopupEntry(choices, value));
}

// A frame whose pixels all differ in every channel, including alpha, so a channel swap or a
// row shift changes the result.
std::vector<std::uint32_t> TestFrame(int width, int height, int seed) {
  std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) * height);
  auto* bytes = reinterpret_cast<std::uint8_t*>(frame.data());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));                     // red: ramp
      p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));                    // green: ramp
      p[2] = static_cast<std::uint8_t>(((x / 4 + y / 4 + seed) % 2) * 200 + 20);   // blue: checker
      p[3] = static_cast<std::uint8_t>(255 - ((x * 7 + y * 3 + seed * 50) % 96));  // alpha
    }
  }
  return frame;
}

// One frei0r parameter set with what the effect's own parameters are then.
struct RenderCase {
  const char* label;
  const char* property;
  double smoothness;          // 0..1: value x 511 pixels
  double a_x, a_y, b_x, b_y;  // fractions of the frame
  double phase;               // 0..1: -360 to +360 degrees
  const char* color_loop;
  const char* quality;
  // The effect's values the case must reach.
  int property_value;
  double smoothness_pixels;
  double phase_degrees;
  int color_loop_value;
  bool high_quality;
  double phase_degrees_param = 0.0;  // Phase Degrees, added to phase's degrees
};

// 64 x 48 frames: every fraction below is a whole or half pixel, so both sides see the same
// Fixed points.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Smoothness s / 511 is s pixels once the host rounds it to a Fixed; phase 0.375 is
// 0.375 x 720 - 360 = -90 degrees, 0.5 no shift, 1 a whole turn forward.
const RenderCase kRenderCases[] = {
    {"defaults", "Luminance", 4.0 / 511, 0.25, 0.25, 0.75, 0.75, 0.5, "AB", "high", 5, 4.0, 0.0, 1,
     true},
    {"hue_bab_low", "Hue", 12.5 / 511, 0.125, 0.5, 0.875, 0.25, 0.375, "BAB", "low", 7, 12.5, -90.0,
     4, false},
    {"alpha_unsmoothed", "alpha", 0.0, 0.0, 0.0, 1.0, 1.0, (45.5 + 360) / 720, "aba", "high", 4,
     0.0, 45.5, 3, true},
    // Points outside the frame are allowed; the samples there see transparent black.
    {"outside_points", "Saturation", 30.0 / 511, -0.5, 1.5, 1.25, -0.25, 1.0, "BA", "low", 8, 30.0,
     360.0, 2, false},
    {"by_number", "2", 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, "3", "2", 2, 511.0, -360.0, 3, false},
    // Phase Degrees as Kdenlive sets it, Phase left at no shift; and the two added up.
    {"degrees_back_aba", "Lightness", 6.0 / 511, 0.25, 0.75, 0.75, 0.25, 0.5, "ABA", "high", 6, 6.0,
     -90.0, 3, true, -90.0},
    {"degrees_and_phase", "Luminance", 4.0 / 511, 0.25, 0.25, 0.75, 0.75, 0.625, "BAB", "high", 5,
     4.0, 135.0, 4, true, 45.0},
    {"degrees_beyond_turns", "Red", 2.0 / 511, 0.0, 0.5, 1.0, 0.5, 0.5, "AB", "low", 1, 2.0,
     -1000.5, 1, false, -1000.5},
};

void Apply(Instance& instance, const RenderCase& row) {
  instance.SetText(kProperty, row.property);
  instance.SetDouble(kSmoothness, row.smoothness);
  instance.SetDouble(kSampleAX, row.a_x);
  instance.SetDouble(kSampleAY, row.a_y);
  instance.SetDouble(kSampleBX, row.b_x);
  instance.SetDouble(kSampleBY, row.b_y);
  instance.SetDouble(kPhase, row.phase);
  instance.SetText(kColorLoop, row.color_loop);
  instance.SetText(kQuality, row.quality);
  instance.SetDouble(kPhaseDegrees, row.phase_degrees_param);
}

std::vector<std::uint32_t> Update(Instance& instance, const std::vector<std::uint32_t>& in,
                                  double time = 0.0) {
  std::vector<std::uint32_t> out(in.size(), 0xDEADBEEFu);
  Module().update(instance.handle, time, in.data(), out.data());
  return out;
}

// The same frame rendered by the effect module loaded on its own, with pixel coordinates:
// what vadozadi.so must reproduce bit for bit.
std::vector<std::uint32_t> RenderDirectly(const RenderCase& row,
                                          const std::vector<std::uint32_t>& in) {
  namespace rh = vadozadi::refhost;
  static const std::shared_ptr<const rh::Module> effect = rh::Module::Load(VADOZADI_EFFECT_MODULE);
  rh::Host host(effect);
  EXPECT_TRUE(host.Setup().ok());
  host.SetValue(vadozadi::kParamProperty, {static_cast<double>(row.property_value), 0});
  host.SetValue(vadozadi::kParamSmoothness, {row.smoothness_pixels, 0});
  host.SetValue(vadozadi::kParamSampleA, {row.a_x * kWidth, row.a_y * kHeight});
  host.SetValue(vadozadi::kParamSampleB, {row.b_x * kWidth, row.b_y * kHeight});
  host.SetValue(vadozadi::kParamPhase, {row.phase_degrees, 0});
  host.SetValue(vadozadi::kParamColorLoop, {static_cast<double>(row.color_loop_value), 0});
  rh::OwnedImage input(kWidth, kHeight, rh::Depth::k8);
  rh::OwnedImage output(kWidth, kHeight, rh::Depth::k8);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      input.At<vadozadi::Pixel8>(x, y) = {p[3], p[0], p[1], p[2]};
    }
  }
  rh::RenderSettings settings;
  settings.quality = row.high_quality ? vadozadi::kQualityHigh : vadozadi::kQualityLow;
  const rh::CommandResult result = host.Render(input, output, settings);
  EXPECT_TRUE(result.ok()) << row.label << ": code " << result.code << ", "
                           << result.audit.Summary();
  std::vector<std::uint32_t> out(in.size());
  auto* to = reinterpret_cast<std::uint8_t*>(out.data());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const vadozadi::Pixel8 p = output.At<vadozadi::Pixel8>(x, y);
      std::uint8_t* q = to + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      q[0] = p.red;
      q[1] = p.green;
      q[2] = p.blue;
      q[3] = p.alpha;
    }
  }
  return out;
}

// Index of the first differing pixel, or -1.
long FirstDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

TEST_F(Frei0rTest, DescribesAnRgbaFilterWithTenParameters) {
  f0r_plugin_info_t info{};
  Module().plugin_info(&info);
  EXPECT_STREQ(info.name, "vadozadi");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.num_params, kParamCount);
  EXPECT_EQ(kParamCount, 10);
  // Version 2: the numbers on 0..1 scales and the points as plain numbers; 2.1 adds Phase
  // Degrees.
  EXPECT_EQ(info.major_version, 2);
  EXPECT_EQ(info.minor_version, 1);
  ASSERT_NE(info.author, nullptr);
  ASSERT_NE(info.explanation, nullptr);
}

TEST_F(Frei0rTest, ParametersCarryTheEffectsNamesInItsOrder) {
  struct Row {
    int index;
    const char* name;
    int type;
  };
  // The effect's names; Flow Layer has no place in a one-input filter, and each point is two
  // plain numbers, which every host passes (MLT passes no positions); Phase Degrees, last so
  // that positional lists of the first nine stay valid, gives the phase in degrees.
  const Row rows[] = {
      {kProperty, "Property", F0R_PARAM_STRING},
      {kSmoothness, "Smoothness", F0R_PARAM_DOUBLE},
      {kSampleAX, "Sample A X", F0R_PARAM_DOUBLE},
      {kSampleAY, "Sample A Y", F0R_PARAM_DOUBLE},
      {kSampleBX, "Sample B X", F0R_PARAM_DOUBLE},
      {kSampleBY, "Sample B Y", F0R_PARAM_DOUBLE},
      {kPhase, "Phase", F0R_PARAM_DOUBLE},
      {kColorLoop, "Color Loop", F0R_PARAM_STRING},
      {kQuality, "Quality", F0R_PARAM_STRING},
      {kPhaseDegrees, "Phase Degrees", F0R_PARAM_DOUBLE},
  };
  for (const Row& row : rows) {
    f0r_param_info_t info{nullptr, -1, nullptr};
    Module().param_info(&info, row.index);
    ASSERT_NE(info.name, nullptr) << row.index;
    EXPECT_STREQ(info.name, row.name) << row.index;
    EXPECT_EQ(info.type, row.type) << row.name;
    ASSERT_NE(info.explanation, nullptr) << row.name;
    EXPECT_GT(std::strlen(info.explanation), 10u) << row.name;
  }
  // Indices beyond the last leave the record alone.
  f0r_param_info_t untouched{"unchanged", 99, nullptr};
  Module().param_info(&untouched, kParamCount);
  Module().param_info(&untouched, -1);
  EXPECT_STREQ(untouched.name, "unchanged");
  EXPECT_EQ(untouched.type, 99);
}

TEST_F(Frei0rTest, DefaultsAreTheEffectsDefaults) {
  Instance instance(kWidth, kHeight);
  ASSERT_NE(instance.handle, nullptr);
  const ParamSpec& property = vadozadi::ParamSpecAt(vadozadi::kParamProperty);
  const ParamSpec& loop = vadozadi::ParamSpecAt(vadozadi::kParamColorLoop);
  const ParamSpec& a = vadozadi::ParamSpecAt(vadozadi::kParamSampleA);
  const ParamSpec& b = vadozadi::ParamSpecAt(vadozadi::kParamSampleB);
  EXPECT_EQ(instance.Text(kProperty),
            Entry(property.choices, static_cast<int>(property.default_value)));
  EXPECT_EQ(instance.Text(kProperty), "Luminance");
  // Smoothness x 511 is the effect's default in pixels (4).
  EXPECT_EQ(instance.Double(kSmoothness) * 511.0,
            vadozadi::ParamSpecAt(vadozadi::kParamSmoothness).default_value);
  // The effect's points default to percentages of the layer; frei0r counts fractions.
  EXPECT_EQ(instance.Double(kSampleAX), a.default_value / 100.0);
  EXPECT_EQ(instance.Double(kSampleAY), a.default_y / 100.0);
  EXPECT_EQ(instance.Double(kSampleBX), b.default_value / 100.0);
  EXPECT_EQ(instance.Double(kSampleBY), b.default_y / 100.0);
  // The middle of -360..+360 degrees: the effect's default of no shift.
  EXPECT_EQ(vadozadi::ParamSpecAt(vadozadi::kParamPhase).default_value, 0.0);
  EXPECT_EQ(instance.Double(kPhase), 0.5);
  EXPECT_EQ(instance.Text(kColorLoop), Entry(loop.choices, static_cast<int>(loop.default_value)));
  EXPECT_EQ(instance.Text(kQuality), "high");
  EXPECT_EQ(instance.Double(kPhaseDegrees), 0.0);
}

TEST_F(Frei0rTest, TextsNameEntriesAndBadOnesFallBackToTheDefault) {
  struct Row {
    int index;
    const char* given;
    const char* expected;
  };
  const Row rows[] = {
      {kProperty, "Hue", "Hue"},
      {kProperty, "saturation", "Saturation"},
      {kProperty, "RED", "Red"},
      {kProperty, "3", "Blue"},           // by number, from 1
      {kProperty, "Sepia", "Luminance"},  // unknown: the default, not the previous value
      {kProperty, "9", "Luminance"},
      {kProperty, "0", "Luminance"},
      {kProperty, "", "Luminance"},
      {kProperty, "Hue ", "Luminance"},
      {kColorLoop, "bab", "BAB"},
      {kColorLoop, "ABA", "ABA"},
      {kColorLoop, "4", "BAB"},
      {kColorLoop, "ABAB", "AB"},
      {kColorLoop, "-1", "AB"},
      {kQuality, "LOW", "low"},
      {kQuality, "2", "low"},
      {kQuality, "medium", "high"},
  };
  for (const Row& row : rows) {
    Instance instance(kWidth, kHeight);
    // Start away from the default so a fallback is told apart from "left alone".
    instance.SetText(row.index, row.index == kQuality ? "low" : "2");
    instance.SetText(row.index, row.given);
    EXPECT_EQ(instance.Text(row.index), row.expected) << "'" << row.given << "'";
  }
  // A null string pointer is a bad string too.
  Instance instance(kWidth, kHeight);
  instance.SetText(kProperty, "Hue");
  instance.SetText(kProperty, nullptr);
  EXPECT_EQ(instance.Text(kProperty), "Luminance");
}

TEST_F(Frei0rTest, NumbersOutsideTheirRangeGiveTheDefault) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double smoothness_default = 4.0 / 511;
  struct Row {
    const char* label;
    int index;
    double given;
    double expected;  // with 0.125 set before, so a fallback differs from "left alone"
  };
  // 64 x 48 frame: a point reaches at most 32767 pixels, 32767 / 64 = 511.98 widths.
  const Row rows[] = {
      {"smoothness in range", kSmoothness, 0.75, 0.75},
      {"smoothness at its top", kSmoothness, 1.0, 1.0},
      {"smoothness at 0", kSmoothness, 0.0, 0.0},
      {"smoothness above 1", kSmoothness, 1.5, smoothness_default},
      {"smoothness in pixels, as before", kSmoothness, 12.0, smoothness_default},
      {"smoothness below 0", kSmoothness, -0.25, smoothness_default},
      {"smoothness not a number", kSmoothness, kNaN, smoothness_default},
      {"phase a quarter turn back", kPhase, 0.375, 0.375},
      {"phase a whole turn back", kPhase, 0.0, 0.0},
      {"phase in degrees, as before", kPhase, 90.0, 0.5},
      {"phase minus infinity", kPhase, -kInf, 0.5},
      {"phase not a number", kPhase, kNaN, 0.5},
      {"degrees a quarter turn back", kPhaseDegrees, -90.0, -90.0},
      {"degrees at the top", kPhaseDegrees, 32400.0, 32400.0},
      {"degrees at the bottom", kPhaseDegrees, -32400.0, -32400.0},
      {"degrees above the top", kPhaseDegrees, 32400.5, 0.0},
      {"degrees below the bottom", kPhaseDegrees, -40000.0, 0.0},
      {"degrees minus infinity", kPhaseDegrees, -kInf, 0.0},
      {"degrees not a number", kPhaseDegrees, kNaN, 0.0},
      {"point left of the frame", kSampleAX, -0.5, -0.5},
      {"point below the frame", kSampleBY, 1.5, 1.5},
      {"point far out, still a Fixed", kSampleBX, 511.0, 511.0},
      {"point beyond a Fixed", kSampleBX, 512.0, 0.75},
      {"point up, beyond a Fixed", kSampleAY, -700.0, 0.25},
      {"point infinitely far", kSampleAX, kInf, 0.25},
      {"point not a number", kSampleBY, kNaN, 0.75},
  };
  for (const Row& row : rows) {
    Instance instance(kWidth, kHeight);
    instance.SetDouble(row.index, 0.125);
    instance.SetDouble(row.index, row.given);
    EXPECT_EQ(instance.Double(row.index), row.expected) << row.label;
  }
}

TEST_F(Frei0rTest, ConstructRefusesFramesWithoutPixelsAndSaysWhy) {
  struct Row {
    unsigned width, height;
    const char* line;
  };
  const Row rows[] = {
      {0, 8, "vadozadi: no instance for a frame of 0 x 8 pixels: each side must be 1 to 32767\n"},
      {8, 0, "vadozadi: no instance for a frame of 8 x 0 pixels: each side must be 1 to 32767\n"},
      // Points reach the effect as Fixed pixels, so no side may pass what a Fixed holds.
      {32768, 2,
       "vadozadi: no instance for a frame of 32768 x 2 pixels: each side must be 1 to 32767\n"},
  };
  for (const Row& row : rows) {
    ::testing::internal::CaptureStderr();
    const f0r_instance_t instance = Module().construct(row.width, row.height);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
    EXPECT_EQ(instance, nullptr) << row.width << " x " << row.height;
  }
  Instance odd(7, 5);  // hosts do send sizes frei0r disallows; they still render
  ASSERT_NE(odd.handle, nullptr);
  const auto in = TestFrame(7, 5, 0);
  const auto out = Update(odd, in);
  EXPECT_NE(FirstDifference(in, out), -1);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xDEADBEEFu), 0);
}

TEST_F(Frei0rTest, FramesEqualTheEffectRenderedDirectlyInPixels) {
  const auto in = TestFrame(kWidth, kHeight, 1);
  for (const RenderCase& row : kRenderCases) {
    Instance instance(kWidth, kHeight);
    Apply(instance, row);
    const auto got = Update(instance, in);
    const auto expected = RenderDirectly(row, in);
    EXPECT_EQ(FirstDifference(got, expected), -1) << row.label;
    // A render that fell back to passing the frame through would also be "equal" to a
    // broken direct render; the effect always changes this frame.
    EXPECT_NE(FirstDifference(got, in), -1) << row.label;
  }
}

TEST_F(Frei0rTest, UpdateTwoAndInPlaceUpdatesRenderTheSame) {
  const auto in = TestFrame(kWidth, kHeight, 2);
  Instance instance(kWidth, kHeight);
  Apply(instance, kRenderCases[1]);
  const auto expected = Update(instance, in);
  std::vector<std::uint32_t> through2(in.size(), 0u);
  Module().update2(instance.handle, 0.0, in.data(), nullptr, nullptr, through2.data());
  EXPECT_EQ(FirstDifference(through2, expected), -1);
  std::vector<std::uint32_t> in_place = in;
  Module().update(instance.handle, 0.0, in_place.data(), in_place.data());
  EXPECT_EQ(FirstDifference(in_place, expected), -1);
}

TEST_F(Frei0rTest, NoFrameKeepsAnythingFromTheLastOne) {
  const auto first = TestFrame(kWidth, kHeight, 0);
  const auto second = TestFrame(kWidth, kHeight, 1);
  Instance reused(kWidth, kHeight);
  Apply(reused, kRenderCases[3]);
  const auto first_out = Update(reused, first, 0.0);
  const auto second_out = Update(reused, second, 40.0);
  const auto first_again = Update(reused, first, 80.0);
  EXPECT_EQ(FirstDifference(first_out, first_again), -1);
  EXPECT_NE(FirstDifference(first_out, second_out), -1);
  Instance fresh(kWidth, kHeight);
  Apply(fresh, kRenderCases[3]);
  EXPECT_EQ(FirstDifference(Update(fresh, second), second_out), -1);
  // Reading the parameters back after frames gives what was set (update alters nothing).
  EXPECT_EQ(reused.Text(kProperty), "Saturation");
  EXPECT_EQ(reused.Double(kPhase), 1.0);
}

TEST_F(Frei0rTest, InstancesRenderOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kFramesEach = 3;
  std::vector<std::vector<std::uint32_t>> inputs;
  std::vector<std::vector<std::uint32_t>> expected;
  for (int t = 0; t < kThreads; ++t) {
    inputs.push_back(TestFrame(kWidth, kHeight, t));
    Instance serial(kWidth, kHeight);
    Apply(serial, kRenderCases[t % std::size(kRenderCases)]);
    expected.push_back(Update(serial, inputs.back()));
  }
  std::vector<std::vector<std::vector<std::uint32_t>>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Instance instance(kWidth, kHeight);
      Apply(instance, kRenderCases[t % std::size(kRenderCases)]);
      for (int frame = 0; frame < kFramesEach; ++frame) {
        results[t].push_back(Update(instance, inputs[t], frame * 40.0));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int frame = 0; frame < kFramesEach; ++frame) {
      EXPECT_EQ(FirstDifference(results[t][frame], expected[t]), -1)
          << "thread " << t << " frame " << frame;
    }
  }
}

}  // namespace
