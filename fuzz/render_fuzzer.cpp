// SPDX-License-Identifier: MIT
// libFuzzer target: one render through the shell on the reference host, from fuzzed bytes.
//
// The bytes choose the depth, the sizes and row layouts of the input, output and flow layer,
// every pixel (NaN, infinities, denormals, negative and above-full-scale values, 16-bit
// channels up to 65535), every parameter at and beyond its range, and the render settings
// (quality, time, downsampling and pixel aspect ratios with zero or negative parts). The
// shell is linked in and driven through the host-from-functions constructor, so it is
// instrumented like the rest.
//
// Each input renders twice, on two hosts that differ only in what the output holds before
// the render (the host's poison, or another pattern) and in scratch-row padding (none on the
// second, so a read past a map row meets the allocator's red zone). Both must succeed or fail
// alike with clean audits, and after a success both outputs must be equal byte for byte:
// a pixel the render did not write still shows its two different fills.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/entry_point.h"
#include "host/registration.h"
#include "hostapi/host_interface.h"
#include "refhost/refhost.h"

namespace {

using vadozadi::Ratio;
using vadozadi::refhost::CommandResult;
using vadozadi::refhost::Depth;
using vadozadi::refhost::Host;
using vadozadi::refhost::HostOptions;
using vadozadi::refhost::ImageLayout;
using vadozadi::refhost::LayerSource;
using vadozadi::refhost::OwnedImage;
using vadozadi::refhost::RenderSettings;
using vadozadi::refhost::Value;

constexpr std::int32_t kMaxSide = 320;
constexpr std::int64_t kMaxPixels = 6000;  // keeps one execution in milliseconds
constexpr std::int32_t kMaxFlowSide = 64;
constexpr std::uint8_t kOtherFill = 0x5A;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "render_fuzzer: %s\n", what.c_str());
  std::abort();
}

Host& MakeHost(bool poison_output, std::int32_t scratch_row_padding) {
  static const auto module = vadozadi::refhost::Module::FromFunctions(
      &vadozadi::MainEntry, &vadozadi::PluginDataEntryFunction2);
  HostOptions options;
  options.threads = 1;
  options.poison_output = poison_output;
  options.scratch_row_padding = scratch_row_padding;
  options.record_samples = false;
  options.keep_scratch_images = false;
  auto* host = new Host(module, options);  // lives for the whole run
  const CommandResult setup = host->Setup();
  if (!setup.ok()) Fail("setup failed: " + setup.audit.Summary());
  return *host;
}

// Pixel bytes come from the input while it lasts, then from a generator seeded by it, so a
// short input still gives a whole image.
class PixelSource {
 public:
  PixelSource(FuzzedDataProvider& data, std::uint32_t seed) : data_(data), state_(seed | 1u) {}

  std::uint32_t Next32() {
    if (data_.remaining_bytes() >= 4) return data_.ConsumeIntegral<std::uint32_t>();
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  FuzzedDataProvider& data_;
  std::uint32_t state_;
};

float SpecialFloat(std::uint32_t bits) {
  constexpr float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::denorm_min(),
                                -std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::max(),
                                -0.0f,
                                0.0f,
                                1.0f,
                                2.0f,
                                -1.0f,
                                1e30f,
                                -1e30f,
                                0.5f};
  return kSpecial[bits % std::size(kSpecial)];
}

void FillPixels(OwnedImage& image, PixelSource& source, int mode) {
  for (std::int32_t y = 0; y < image.height(); ++y) {
    for (std::int32_t x = 0; x < image.width(); ++x) {
      switch (image.depth()) {
        case Depth::k8: {
          auto& p = image.At<vadozadi::Pixel8>(x, y);
          std::uint32_t bits = source.Next32();
          std::memcpy(&p, &bits, sizeof(p));
          break;
        }
        case Depth::k16: {
          auto& p = image.At<vadozadi::Pixel16>(x, y);
          const std::uint32_t a = source.Next32();
          const std::uint32_t b = source.Next32();
          // Mode 0 keeps to the host's range 0..32768; otherwise anything up to 65535.
          const std::uint32_t limit = mode == 0 ? 32769u : 65536u;
          p = {static_cast<std::uint16_t>((a & 0xFFFF) % limit),
               static_cast<std::uint16_t>((a >> 16) % limit),
               static_cast<std::uint16_t>((b & 0xFFFF) % limit),
               static_cast<std::uint16_t>((b >> 16) % limit)};
          break;
        }
        case Depth::kFloat: {
          auto& p = image.At<vadozadi::PixelF>(x, y);
          float* channels[] = {&p.alpha, &p.red, &p.green, &p.blue};
          for (float* c : channels) {
            const std::uint32_t bits = source.Next32();
            switch (mode) {
              case 0:
                *c = static_cast<float>(bits % 1025) / 1024.0f;
                break;
              case 1:
                *c = (bits & 7) == 0 ? SpecialFloat(bits >> 3)
                                     : static_cast<float>(bits % 4097) / 1024.0f - 1.0f;
                break;
              default:
                *c = std::bit_cast<float>(bits);
                break;
            }
          }
          break;
        }
      }
    }
  }
}

OwnedImage ConsumeImage(FuzzedDataProvider& data, std::int32_t width, std::int32_t height,
                        Depth depth) {
  ImageLayout layout;
  layout.row_padding_bytes = 16 * data.ConsumeIntegralInRange<std::int32_t>(0, 2);
  layout.bottom_up = data.ConsumeBool();
  OwnedImage image(width, height, depth, layout);
  const int mode = data.ConsumeIntegralInRange<int>(0, 2);
  PixelSource source(data, data.ConsumeIntegral<std::uint32_t>());
  FillPixels(image, source, mode);
  return image;
}

std::int32_t ConsumeSide(FuzzedDataProvider& data, std::int32_t max_side) {
  // Mostly small, sometimes up to a few hundred.
  return data.ConsumeBool() ? data.ConsumeIntegralInRange<std::int32_t>(0, 12)
                            : data.ConsumeIntegralInRange<std::int32_t>(0, max_side);
}

double ConsumeNumber(FuzzedDataProvider& data, const double* special, std::size_t count, double low,
                     double high) {
  if (data.ConsumeBool()) {
    return special[data.ConsumeIntegralInRange<std::size_t>(0, count - 1)];
  }
  return data.ConsumeFloatingPointInRange<double>(low, high);
}

Ratio ConsumeRatio(FuzzedDataProvider& data) {
  constexpr Ratio kSpecial[] = {{1, 1},
                                {1, 2},
                                {1, 4},
                                {0, 1},
                                {0, 0},
                                {1, 0},
                                {-1, 1},
                                {2, 1},
                                {3, 7},
                                {std::numeric_limits<std::int32_t>::min(), 1},
                                {std::numeric_limits<std::int32_t>::max(), 1},
                                {1, std::numeric_limits<std::uint32_t>::max()}};
  if (data.ConsumeBool()) {
    return kSpecial[data.ConsumeIntegralInRange<std::size_t>(0, std::size(kSpecial) - 1)];
  }
  return {data.ConsumeIntegral<std::int32_t>(), data.ConsumeIntegral<std::uint32_t>()};
}

struct Frame {
  Value smoothness, phase, sample_a, sample_b, color_loop, property;
  LayerSource flow;
  RenderSettings settings;
};

void Apply(Host& host, const Frame& frame) {
  host.ResetValues();
  host.SetValue(3, frame.smoothness);
  host.SetValue(6, frame.phase);
  host.SetValue(4, frame.sample_a);
  host.SetValue(5, frame.sample_b);
  host.SetValue(7, frame.color_loop);
  host.SetValue(2, frame.property);
  host.SetLayer(1, frame.flow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t length) {
  static Host& poisoned = MakeHost(true, 16);
  static Host& filled = MakeHost(false, 0);
  FuzzedDataProvider data(bytes, length);

  constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};
  const Depth depth = kDepths[data.ConsumeIntegralInRange<int>(0, 2)];
  std::int32_t width = ConsumeSide(data, kMaxSide);
  std::int32_t height = ConsumeSide(data, kMaxSide);
  if (static_cast<std::int64_t>(width) * height > kMaxPixels) {
    height = static_cast<std::int32_t>(kMaxPixels / std::max(width, 1));
  }
  // The host gives the output the input's size; sometimes it does not.
  std::int32_t out_width = width;
  std::int32_t out_height = height;
  if (data.ConsumeIntegralInRange<int>(0, 7) == 0) {
    out_width = std::max(0, width + data.ConsumeIntegralInRange<std::int32_t>(-3, 3));
    out_height = std::max(0, height + data.ConsumeIntegralInRange<std::int32_t>(-3, 3));
  }

  Frame frame;
  constexpr double kSmoothness[] = {0.0,   -1.0,  0.05,   4.0,     50.0,     498.0, 498.5,
                                    511.0, 512.0, 1000.0, 32767.0, -32768.0, 1e12};
  frame.smoothness = {ConsumeNumber(data, kSmoothness, std::size(kSmoothness), -600.0, 4000.0)};
  constexpr double kPhase[] = {0.0,    90.0,    -90.0,    360.0, 359.99,
                               -720.0, 32767.0, -32768.0, 1e9,   -1e9};
  frame.phase = {ConsumeNumber(data, kPhase, std::size(kPhase), -1e5, 1e5)};
  constexpr double kCoordinate[] = {0.0, -1.0, 0.5, 1.0, 256.0, -40000.0, 40000.0, 32767.99};
  const auto point = [&] {
    if (data.ConsumeBool()) {
      return Value{data.ConsumeFloatingPointInRange<double>(-2.0, width + 2.0),
                   data.ConsumeFloatingPointInRange<double>(-2.0, height + 2.0)};
    }
    return Value{ConsumeNumber(data, kCoordinate, std::size(kCoordinate), -5e4, 5e4),
                 ConsumeNumber(data, kCoordinate, std::size(kCoordinate), -5e4, 5e4)};
  };
  frame.sample_a = point();
  frame.sample_b = point();
  constexpr double kPopup[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, -1, 9, 100, -2e9, 2e9};
  frame.color_loop = {ConsumeNumber(data, kPopup, std::size(kPopup), -20.0, 20.0)};
  frame.property = {ConsumeNumber(data, kPopup, std::size(kPopup), -20.0, 20.0)};

  constexpr std::int32_t kQualities[] = {0, 1, 2, -1, std::numeric_limits<std::int32_t>::min()};
  frame.settings.quality = kQualities[data.ConsumeIntegralInRange<std::size_t>(0, 4)];
  frame.settings.time = data.ConsumeIntegralInRange<std::int32_t>(-100, 100);
  frame.settings.time_step = data.ConsumeIntegralInRange<std::int32_t>(-2, 2);
  frame.settings.time_scale = data.ConsumeIntegralInRange<std::uint32_t>(0, 60);
  frame.settings.downsample_x = ConsumeRatio(data);
  frame.settings.downsample_y = ConsumeRatio(data);
  frame.settings.pixel_aspect_ratio = ConsumeRatio(data);

  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      frame.flow = LayerSource::None();
      break;
    case 1:
      frame.flow = LayerSource::Input();
      break;
    default: {
      // Its own size, possibly empty, and possibly another depth for the host to convert.
      const std::int32_t flow_width = ConsumeSide(data, kMaxFlowSide);
      const std::int32_t flow_height = ConsumeSide(data, kMaxFlowSide);
      const Depth flow_depth =
          data.ConsumeBool() ? depth : kDepths[data.ConsumeIntegralInRange<int>(0, 2)];
      frame.flow = LayerSource::Of(ConsumeImage(data, flow_width, flow_height, flow_depth));
      break;
    }
  }
  const OwnedImage input = ConsumeImage(data, width, height, depth);

  OwnedImage first(out_width, out_height, depth);
  OwnedImage second(out_width, out_height, depth);
  for (std::int32_t y = 0; y < second.height() && !second.empty(); ++y) {
    std::memset(second.Row(y), kOtherFill,
                static_cast<std::size_t>(second.width()) *
                    static_cast<std::size_t>(vadozadi::refhost::BytesPerPixel(depth)));
  }

  Apply(poisoned, frame);
  const CommandResult a = poisoned.Render(input, first, frame.settings);
  Apply(filled, frame);
  const CommandResult b = filled.Render(input, second, frame.settings);

  if (!a.audit.clean()) Fail("audit: " + a.audit.Summary());
  if (!b.audit.clean()) Fail("audit: " + b.audit.Summary());
  if (a.code != b.code) {
    Fail("the same render gave " + std::to_string(a.code) + " and " + std::to_string(b.code));
  }
  if (a.code == vadozadi::kErrNone && first.PackedBytes() != second.PackedBytes()) {
    Fail("a successful render left output pixels unwritten (or is not deterministic)");
  }
  // A host that gives every image its pixels sees only success, except for an empty map.
  if (a.code != vadozadi::kErrNone && width > 0 && height > 0) {
    Fail("the render of a " + std::to_string(width) + "x" + std::to_string(height) +
         " layer failed with " + std::to_string(a.code));
  }
  return 0;
}
