// SPDX-License-Identifier: MIT
// frei0r frames rendered by the effect's own entry point on the reference host's services.
#include "frei0r/filter_render.h"

#include <algorithm>
#include <cstring>

#include "host/entry_point.h"
#include "host/parameter_set.h"
#include "host/registration.h"

namespace vadozadi::frei0r {

namespace {

// Points reach the effect as Fixed pixels.
double ToPixels(double fraction, std::int32_t size) {
  return std::clamp(fraction * static_cast<double>(size), -kFixedLimit, kFixedLimit);
}

// The checks that serve tests of the host (poisoned images, copies of the map, the samples
// seen) cost a frame of video time and tell its user nothing; the audit stays.
refhost::HostOptions FilterHostOptions() {
  refhost::HostOptions options;
  options.poison_output = false;
  options.record_samples = false;
  options.keep_scratch_images = false;
  return options;
}

}  // namespace

std::shared_ptr<const refhost::Module> MakeLinkedEffect() {
  return refhost::Module::FromFunctions(&MainEntry, &PluginDataEntryFunction2);
}

void RgbaToArgb(const std::uint8_t* rgba, refhost::OwnedImage& argb) {
  for (std::int32_t y = 0; y < argb.height(); ++y) {
    auto* row = reinterpret_cast<Pixel8*>(argb.Row(y));
    const std::uint8_t* from = rgba + static_cast<std::size_t>(y) * argb.width() * 4;
    for (std::int32_t x = 0; x < argb.width(); ++x, from += 4) {
      row[x] = Pixel8{.alpha = from[3], .red = from[0], .green = from[1], .blue = from[2]};
    }
  }
}

void ArgbToRgba(const refhost::OwnedImage& argb, std::uint8_t* rgba) {
  for (std::int32_t y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const Pixel8*>(argb.Row(y));
    std::uint8_t* to = rgba + static_cast<std::size_t>(y) * argb.width() * 4;
    for (std::int32_t x = 0; x < argb.width(); ++x, to += 4) {
      to[0] = row[x].red;
      to[1] = row[x].green;
      to[2] = row[x].blue;
      to[3] = row[x].alpha;
    }
  }
}

FrameRenderer::FrameRenderer(std::int32_t width, std::int32_t height,
                             const HostPreparation& prepare)
    : width_(width),
      height_(height),
      host_(MakeLinkedEffect(), FilterHostOptions()),
      input_(width, height, refhost::Depth::k8),
      output_(width, height, refhost::Depth::k8) {
  if (prepare) prepare(host_);
  const refhost::CommandResult setup = host_.Setup();
  if (!setup.ok()) setup_code_ = setup.code != kErrNone ? setup.code : kErrInternal;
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
      host_.SetValue(kParamProperty, {static_cast<double>(settings.property), 0.0});
      host_.SetValue(kParamSmoothness, {SmoothnessPixels(settings.smoothness), 0.0});
      host_.SetValue(kParamSampleA, {ToPixels(settings.sample_a_x, width_),
                                     ToPixels(settings.sample_a_y, height_)});
      host_.SetValue(kParamSampleB, {ToPixels(settings.sample_b_x, width_),
                                     ToPixels(settings.sample_b_y, height_)});
      host_.SetValue(kParamPhase, {PhaseDegrees(settings.phase), 0.0});
      host_.SetValue(kParamColorLoop, {static_cast<double>(settings.color_loop), 0.0});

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
