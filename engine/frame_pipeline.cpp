// SPDX-License-Identifier: MIT
// One frame, end to end; the three depths share one template and differ only in their traits.
#include "engine/frame_pipeline.h"

#include <cstring>

#include "engine/palette.h"
#include "engine/palette_lookup.h"
#include "engine/property_map.h"
#include "hostapi/parameter_set.h"

namespace vadozadi {
namespace {

// The render context leaves its smoothing path value-initialised, which must be the scalar one.
static_assert(SmoothingPath{} == SmoothingPath::kScalar);
// The cap lies inside the slider's range and inside what one smoothing pass accepts.
static_assert(kSmoothnessCap < kParamTable[kParamSmoothness - 1].valid_max);
static_assert(kSmoothnessCap < kMaxSmoothingRadius);

// The exact double 2^-16.
constexpr double kFixedToDouble = 1.0 / 65536.0;

struct ParamTime {
  std::int32_t time;
  std::int32_t time_step;
  std::uint32_t time_scale;
};

// The first two 32-bit fields of a parameter's value area, read the way every direct read of
// a render does: a cleared record, a check-out whose code is not looked at, then a check-in
// whatever the check-out returned.
struct ParamFields {
  std::int32_t first;
  std::int32_t second;
};

ParamFields ReadParamFields(const InputData& in_data, std::int32_t index, const ParamTime& at) {
  ParamDef param;
  std::memset(&param, 0, sizeof param);
  in_data.inter->checkout_param(in_data.effect_ref, index, at.time, at.time_step, at.time_scale,
                                &param);
  ParamFields fields;
  std::memcpy(&fields.first, param.u.bytes, sizeof fields.first);
  std::memcpy(&fields.second, param.u.bytes + sizeof fields.first, sizeof fields.second);
  in_data.inter->checkin_param(in_data.effect_ref, &param);
  return fields;
}

// What differs between the depths: the host's area sampling and the iteration wrapper.
template <class Pixel>
struct DepthHostCalls;

template <>
struct DepthHostCalls<Pixel8> {
  static AreaSampleFunction<Pixel8> Sampler(RenderContext& context) {
    return context.in_data->utils->area_sample8;
  }
  static constexpr auto kIterate = &IteratePixels8;
};

template <>
struct DepthHostCalls<Pixel16> {
  static AreaSampleFunction<Pixel16> Sampler(RenderContext& context) {
    return context.in_data->utils->area_sample16;
  }
  static constexpr auto kIterate = &IteratePixels16;
};

template <>
struct DepthHostCalls<PixelF> {
  // The floating-point sampling is a suite of its own, held by the render's cache.
  static AreaSampleFunction<PixelF> Sampler(RenderContext& context) {
    return context.suites
        .AcquireAs<SamplingFloatSuite1>(kSamplingFloatSuiteName, kSamplingFloatSuiteVersion)
        ->area_sample_float;
  }
  static constexpr auto kIterate = &IteratePixelsFloat;
};

std::int32_t Larger(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

template <class Pixel>
ErrorCode RenderDepth(RenderContext& context) {
  InputData& in_data = *context.in_data;
  const ResolutionFactors factors = ResolutionScale(in_data);
  const ParamTime at{in_data.current_time, in_data.time_step, in_data.time_scale};

  const double smoothness =
      ReadParamValue(in_data, kParamSmoothness, at.time, at.time_step, at.time_scale);
  const double phase = ReadParamValue(in_data, kParamPhase, at.time, at.time_step, at.time_scale);
  const ParamFields a = ReadParamFields(in_data, kParamSampleA, at);
  const ParamFields b = ReadParamFields(in_data, kParamSampleB, at);
  const std::int32_t color_loop = ReadParamFields(in_data, kParamColorLoop, at).first;
  const FlowProperty property = ReadParamFields(in_data, kParamProperty, at).first;

  Palette<Pixel> palette;
  const AreaSampleFunction<Pixel> sample = DepthHostCalls<Pixel>::Sampler(context);
  if (sample == nullptr) return kErrInternal;
  ErrorCode code =
      BuildPalette<Pixel>(in_data, context.input, FixedPoint{a.first, a.second},
                          FixedPoint{b.first, b.second}, phase, color_loop, sample, palette);
  if (code != kErrNone) return code;

  ParamCheckout flow_layer(context, kParamFlowLayer);
  code = flow_layer.CheckOut();
  if (code != kErrNone) return code;
  const Image* flow_source = context.input;
  if (const Image* layer = flow_layer.Layer()) {
    code = in_data.utils->copy(in_data.effect_ref, layer, context.output, nullptr, nullptr);
    if (code != kErrNone) return code;
    code = flow_layer.CheckIn();
    if (code != kErrNone) return code;
    flow_source = context.output;
  }
  // Nothing to read the property from.
  if (flow_source->data == nullptr && flow_source->width > 0 && flow_source->height > 0) {
    return kErrInternal;
  }

  // Large enough for the flow source and for every output pixel the lookup visits, whichever
  // of the input and output is larger in each direction.
  ScratchImage map_holder(context);
  code = map_holder.Allocate(Larger(context.input->width, context.output->width),
                             Larger(context.input->height, context.output->height), kPixelFormat8,
                             false);
  if (code != kErrNone) return code;
  const ScalarMap* map = map_holder.Get();
  if (map == nullptr) return kErrInternal;

  FillPropertyMap<Pixel>(*flow_source, property, *map);
  // Only the flow source's extent holds values; the rest of the map was never written.
  ScalarMap extent = *map;
  extent.width = flow_source->width;
  extent.height = flow_source->height;

  code = in_data.inter->progress(in_data.effect_ref, kProgressAfterMap, kProgressTotal);
  if (code != kErrNone) return code;

  if (smoothness > 0.0) {
    const double s = smoothness < kSmoothnessCap ? smoothness : kSmoothnessCap;
    SmoothingOptions options;
    options.path = context.smoothing_path;
    options.allocator = context.smoothing_allocator;
    SmoothScalarMap(extent, factors.horizontal * s, factors.vertical * s, options);
  }

  code = in_data.inter->progress(in_data.effect_ref, kProgressAfterSmoothing, kProgressTotal);
  if (code != kErrNone) return code;

  LookupContext<Pixel> lookup{palette.data(), map,          in_data.effect_ref,
                              &in_data,       extent.width, extent.height};
  const IteratePixelFunction<Pixel> lookup_fn =
      context.high_quality ? &LookupInterpolating<Pixel> : &LookupTruncating<Pixel>;
  return DepthHostCalls<Pixel>::kIterate(&in_data, 0, context.output->height, nullptr, nullptr,
                                         &lookup, lookup_fn, context.output);
}

}  // namespace

ErrorCode RenderFrame(RenderContext& context) {
  const PixelFormat format = OutputPixelFormat(context);
  if (format == kPixelFormatFloat) return RenderFrameFloat(context);
  if (format == kPixelFormat16) return RenderFrame16(context);
  if (format == kPixelFormat8) return RenderFrame8(context);
  return kErrInternal;
}

PixelFormat OutputPixelFormat(RenderContext& context) {
  if (context.pixel_format != kPixelFormatUnknown) return context.pixel_format;
  if (context.output == nullptr) return kPixelFormatUnknown;
  // Asked directly, not through the render's cache: the suite is held for this one question.
  const BasicSuite& basic = *context.in_data->basic_suite;
  const void* suite = nullptr;
  const ErrorCode code = basic.acquire_suite(kWorldSuiteName, kWorldSuiteVersion, &suite);
  const auto* world = static_cast<const WorldSuite2*>(suite);
  if (code == kErrNone && world != nullptr && world->get_pixel_format != nullptr) {
    world->get_pixel_format(context.output, &context.pixel_format);
  } else {
    context.pixel_format =
        (context.output->flags & kImageFlagDeep) != 0 ? kPixelFormat16 : kPixelFormat8;
  }
  if (suite != nullptr) basic.release_suite(kWorldSuiteName, kWorldSuiteVersion);
  return context.pixel_format;
}

ErrorCode RenderFrame8(RenderContext& context) { return RenderDepth<Pixel8>(context); }
ErrorCode RenderFrame16(RenderContext& context) { return RenderDepth<Pixel16>(context); }
ErrorCode RenderFrameFloat(RenderContext& context) { return RenderDepth<PixelF>(context); }

double ReadParamValue(const InputData& in_data, std::int32_t index, std::int32_t time,
                      std::int32_t time_step, std::uint32_t time_scale) {
  const Fixed value = ReadParamFields(in_data, index, ParamTime{time, time_step, time_scale}).first;
  return static_cast<double>(value) * kFixedToDouble;
}

ResolutionFactors ResolutionScale(const InputData& in_data) {
  const double aspect = static_cast<double>(in_data.pixel_aspect_ratio.den) /
                        static_cast<double>(in_data.pixel_aspect_ratio.num);
  const double horizontal = (static_cast<double>(in_data.downsample_x.num) * aspect) /
                            static_cast<double>(in_data.downsample_x.den);
  const double vertical =
      static_cast<double>(in_data.downsample_y.num) / static_cast<double>(in_data.downsample_y.den);
  return ResolutionFactors{horizontal, vertical};
}

}  // namespace vadozadi
