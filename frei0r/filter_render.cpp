// SPDX-License-Identifier: MIT
// frei0r frames rendered by the effect's own entry point on the reference host's services.
#include "frei0r/filter_render.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "host/entry_point.h"
#include "host/registration.h"
#include "hostapi/parameter_set.h"

namespace vadozadi::frei0r {

namespace {

// Points reach the effect as Fixed pixels.
double ToPixels(double fraction, std::int32_t size) {
  return std::clamp(fraction * static_cast<double>(size), -kFixedLimit, kFixedLimit);
}

// The checks that serve tests of the host (poisoned images, copies of the map, the samples
// seen) cost a frame of video time and tell its user nothing; the audit stays.
refhost::HostOptions FilterHostOptions(const HostOptionsAdjustment& adjust) {
  refhost::HostOptions options = refhost::HostOptions::Production();
  if (adjust) adjust(options);
  return options;
}

}  // namespace

std::shared_ptr<const refhost::Module> MakeLinkedEffect() {
  return refhost::Module::FromFunctions(&MainEntry, &PluginDataEntryFunction2);
}

namespace {

// Bytes R, G, B, A read as one little-endian word are A << 24 | B << 16 | G << 8 | R; turned
// left by 8 bits they are B << 24 | G << 16 | R << 8 | A, the bytes A, R, G, B. One rotation a
// pixel, which the compiler turns into vector shuffles.
template <int kTurn>
void RotateRow(const std::uint8_t* from, std::uint8_t* to, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x) {
    std::uint32_t word;
    std::memcpy(&word, from + static_cast<std::size_t>(x) * 4, 4);
    word = std::rotl(word, kTurn);
    std::memcpy(to + static_cast<std::size_t>(x) * 4, &word, 4);
  }
}

}  // namespace

void RgbaToArgb(const std::uint8_t* rgba, refhost::OwnedImage& argb) {
  static_assert(sizeof(Pixel8) == 4 && offsetof(Pixel8, alpha) == 0 && offsetof(Pixel8, blue) == 3);
  for (std::int32_t y = 0; y < argb.height(); ++y) {
    auto* row = reinterpret_cast<std::uint8_t*>(argb.Row(y));
    const std::uint8_t* from = rgba + static_cast<std::size_t>(y) * argb.width() * 4;
    if constexpr (std::endian::native == std::endian::little) {
      RotateRow<8>(from, row, argb.width());
    } else {
      RotateRow<24>(from, row, argb.width());
    }
  }
}

void ArgbToRgba(const refhost::OwnedImage& argb, std::uint8_t* rgba) {
  for (std::int32_t y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(argb.Row(y));
    std::uint8_t* to = rgba + static_cast<std::size_t>(y) * argb.width() * 4;
    if constexpr (std::endian::native == std::endian::little) {
      RotateRow<24>(row, to, argb.width());
    } else {
      RotateRow<8>(row, to, argb.width());
    }
  }
}

FrameRenderer::FrameRenderer(std::int32_t width, std::int32_t height,
                             const HostOptionsAdjustment& adjust, const HostPreparation& prepare)
    : width_(width),
      height_(height),
      host_(MakeLinkedEffect(), FilterHostOptions(adjust)),
      input_(width, height, refhost::Depth::k8),
      output_(width, height, refhost::Depth::k8) {
  if (prepare) prepare(host_);
  const refhost::CommandResult setup = host_.Setup();
  if (!setup.ok()) setup_code_ = setup.code != kErrNone ? setup.code : kErrInternal;
}

FrameRenderer::EffectValues FrameRenderer::ToEffectValues(const FilterSettings& settings) const {
  return {{
      {static_cast<double>(settings.property), 0.0},
      {SmoothnessPixels(settings.smoothness), 0.0},
      {ToPixels(settings.sample_a_x, width_), ToPixels(settings.sample_a_y, height_)},
      {ToPixels(settings.sample_b_x, width_), ToPixels(settings.sample_b_y, height_)},
      {EffectPhase(settings), 0.0},
      {static_cast<double>(settings.color_loop), 0.0},
  }};
}

void FrameRenderer::CopyFrame(const std::uint8_t* rgba_in, std::uint8_t* rgba_out) const {
  if (rgba_in != rgba_out) {
    std::memmove(rgba_out, rgba_in, static_cast<std::size_t>(width_) * height_ * 4);
  }
}

ErrorCode FrameRenderer::Render(const FilterSettings& settings, const std::uint8_t* rgba_in,
                                std::uint8_t* rgba_out) noexcept {
  ErrorCode code = setup_code_;
  if (code == kErrNone) {
    try {
      const EffectValues values = ToEffectValues(settings);
      // The host keeps its values; only those that changed since the last frame are set.
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (!applied_ || (*applied_)[i].x != values[i].x || (*applied_)[i].y != values[i].y) {
          applied_.reset();  // should SetValue throw, every value is set again next time
          host_.SetValue(kEffectParams[i], values[i]);
        }
      }
      applied_ = values;

      RgbaToArgb(rgba_in, input_);
      refhost::RenderSettings render;
      render.quality = settings.high_quality ? vadozadi::kQualityHigh : vadozadi::kQualityLow;
      const refhost::CommandResult result = host_.Render(input_, output_, render);
      code =
          result.code != kErrNone ? result.code : (result.audit.clean() ? kErrNone : kErrInternal);
      if (code == kErrNone) {
        ArgbToRgba(output_, rgba_out);
        return kErrNone;
      }
    } catch (const std::bad_alloc&) {
      code = kErrOutOfMemory;
    } catch (...) {
      code = kErrInternal;
    }
  }
  // A frei0r host has no way to hear of a failure: it gets the frame unchanged instead.
  CopyFrame(rgba_in, rgba_out);
  return code;
}

}  // namespace vadozadi::frei0r
