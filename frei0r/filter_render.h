// SPDX-License-Identifier: MIT
// frei0r frames rendered by the effect's own entry point on the reference host's services.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "frei0r/filter_parameters.h"
#include "hostapi/host_interface.h"
#include "refhost/host.h"
#include "refhost/image.h"
#include "refhost/module.h"

namespace vadozadi::frei0r {

// The effect linked into this module, seen as the reference host sees a loaded module. Each
// filter instance makes its own, so instances share nothing.
std::shared_ptr<const refhost::Module> MakeLinkedEffect();

// frei0r's RGBA8888 frame (bytes R, G, B, A, rows packed, top row first) to and from the
// effect's 8-bit image (channels alpha, red, green, blue).
void RgbaToArgb(const std::uint8_t* rgba, refhost::OwnedImage& argb);
void ArgbToRgba(const refhost::OwnedImage& argb, std::uint8_t* rgba);

// Called on the host's options before the host is made (a test's thread pool), and on the host
// once it is made, before Global Setup (a test's faults).
using HostOptionsAdjustment = std::function<void(refhost::HostOptions&)>;
using HostPreparation = std::function<void(refhost::Host&)>;

// One instance's renders: one host, set up once, and the frame's two images, kept from frame
// to frame; each frame only sets the parameter values and the pixels. The effect itself keeps
// nothing between renders, so every frame depends on its own values and pixels alone.
class FrameRenderer {
 public:
  FrameRenderer(std::int32_t width, std::int32_t height, const HostOptionsAdjustment& adjust = {},
                const HostPreparation& prepare = {});

  // Returns the effect's code, the host's refusal as kErrInternal, or the Setup's failure; on
  // any failure rgba_out holds rgba_in unchanged. rgba_in and rgba_out may be the same frame.
  ErrorCode Render(const FilterSettings& settings, const std::uint8_t* rgba_in,
                   std::uint8_t* rgba_out) noexcept;

 private:
  // The effect's six parameters that the filter sets, in the host's units, in this order.
  static constexpr std::array<std::int32_t, 6> kEffectParams{
      kParamProperty, kParamSmoothness, kParamSampleA, kParamSampleB, kParamPhase, kParamColorLoop};
  using EffectValues = std::array<refhost::Value, kEffectParams.size()>;

  EffectValues ToEffectValues(const FilterSettings& settings) const;
  void CopyFrame(const std::uint8_t* rgba_in, std::uint8_t* rgba_out) const;

  std::int32_t width_;
  std::int32_t height_;
  refhost::Host host_;
  ErrorCode setup_code_ = kErrNone;
  refhost::OwnedImage input_;
  refhost::OwnedImage output_;
  std::optional<EffectValues> applied_;  // what the host holds; none before the first frame
};

}  // namespace vadozadi::frei0r
