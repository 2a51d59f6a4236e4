// SPDX-License-Identifier: MIT
// One frei0r frame rendered by the effect's own entry point on the reference host's services.
#include "frei0r/filter_render.h"

#include <algorithm>
#include <cstring>

#include "host/entry_point.h"
#include "host/parameter_set.h"
#include "host/registration.h"
#include "refhost/host.h"

namespace vadozadi::frei0r {

namespace {

// Points reach the effect as Fixed pixels.
double ToPixels(double fraction, std::int32_t size) {
  return std::clamp(fraction * static_cast<double>(size), -kFixedLimit, kFixedLimit);
}

void CopyFrame(const std::uint8_t* rgba_in, std::uint8_t* rgba_out, std::int32_t width,
               std::int32_t height) {
  if (rgba_in != rgba_out) {
    std::memmove(rgba_out, rgba_in, static_cast<std::size_t>(width) * height * 4);
  }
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

ErrorCode RenderFilterFrame(const std::shared_ptr<const refhost::Module>& effect,
                            const FilterSettings& settings, std::int32_t width, std::int32_t height,
                            const std::uint8_t* rgba_in, std::uint8_t* rgba_out) {
  ErrorCode code = kErrInternal;
  try {
    // The map copies and sample records serve tests of the host, not a frame of video.
    refhost::HostOptions options;
    options.record_samples = false;
    options.keep_scratch_images = false;
    refhost::Host host(effect, options);
    refhost::CommandResult setup = host.Setup();
    if (setup.ok()) {
      host.SetValue(kParamProperty, {static_cast<double>(settings.property), 0.0});
      host.SetValue(kParamSmoothness, {settings.smoothness, 0.0});
      host.SetValue(kParamSampleA,
                    {ToPixels(settings.sample_a_x, width), ToPixels(settings.sample_a_y, height)});
      host.SetValue(kParamSampleB,
                    {ToPixels(settings.sample_b_x, width), ToPixels(settings.sample_b_y, height)});
      host.SetValue(kParamPhase, {settings.phase, 0.0});
      host.SetValue(kParamColorLoop, {static_cast<double>(settings.color_loop), 0.0});

      refhost::OwnedImage input(width, height, refhost::Depth::k8);
      refhost::OwnedImage output(width, height, refhost::Depth::k8);
      RgbaToArgb(rgba_in, input);
      refhost::RenderSettings render;
      render.quality = settings.high_quality ? vadozadi::kQualityHigh : vadozadi::kQualityLow;
      refhost::CommandResult result = host.Render(input, output, render);
      code =
          result.code != kErrNone ? result.code : (result.audit.clean() ? kErrNone : kErrInternal);
      if (code == kErrNone) {
        ArgbToRgba(output, rgba_out);
        return kErrNone;
      }
    } else {
      code = setup.code != kErrNone ? setup.code : kErrInternal;
    }
  } catch (...) {
    // A frei0r host has no way to hear of a failure: it gets the frame unchanged instead.
    code = kErrInternal;
  }
  CopyFrame(rgba_in, rgba_out, width, height);
  return code;
}

}  // namespace vadozadi::frei0r
