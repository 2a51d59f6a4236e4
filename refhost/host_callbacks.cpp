// SPDX-License-Identifier: MIT
// The reference host's callbacks and suites: what the module calls, strictly checked, counted,
// observed and open to injected faults. Each begins with Enter(); the rules they apply live in
// the parameter table, the ledger, the fault plan and the pixel iteration.
#include "refhost/host_callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "refhost/area_sampling.h"
#include "refhost/current_host.h"
#include "refhost/pixel_iteration.h"

namespace vadozadi::refhost {

namespace {

// The value at a time does not depend on the step to the next frame, so time_step goes unread.
ErrorCode CheckoutParam(EffectRef effect_ref, std::int32_t index, std::int32_t time,
                        std::int32_t /*time_step*/, std::uint32_t time_scale, ParamDef* param) {
  // A refused call returns before the ledger or the caller's record is touched.
  const Entered call = Enter(HostOp::kCheckoutParam, effect_ref);
  if (call.refused != kErrNone) return call.refused;
  HostState& s = *call.host;
  if (param == nullptr) return kErrBadArgument;
  // s.input is set only while a render runs, so a check-out during any other command is refused
  // here.
  if (index < 0 || index >= static_cast<std::int32_t>(s.params.size()) || s.input == nullptr) {
    s.ledger.CheckoutFailed(param);
    return kErrBadArgument;
  }
  if (call.fault != kErrNone) {
    // An injected failure is reported to the ledger like a bad index, and the record stays
    // unfilled.
    s.ledger.CheckoutFailed(param);
    return call.fault;
  }
  // Fill must come first: the ledger is given param->id, which is read from the filled record.
  s.params.Fill(index, Seconds(time, time_scale), s.layers(), *param);
  s.ledger.CheckedOut(param, index, param->id);
  return kErrNone;
}

ErrorCode CheckinParam(EffectRef effect_ref, ParamDef* param) {
  const Entered call = Enter(HostOp::kCheckinParam, effect_ref);
  if (call.refused != kErrNone) return call.refused;
  if (param == nullptr) return kErrBadArgument;
  // The ledger takes the record back before the fault is considered. A record it does not accept
  // answers kErrBadArgument, whatever fault was injected.
  return call.host->ledger.CheckedIn(*param) ? call.fault : kErrBadArgument;
}

ErrorCode AddParam(EffectRef effect_ref, std::int32_t index, ParamDef* def) {
  const Entered call = Enter(HostOp::kAddParam, effect_ref);
  if (call.refused != kErrNone) return call.refused;
  HostState& s = *call.host;
  // Tested before the definition and the fault, so the breach is noted even when the call would
  // have failed anyway.
  if (s.command != kCmdParamsSetup) {
    s.ledger.Breach("add_param outside Params Setup");
    return kErrBadArgument;
  }
  if (def == nullptr) return kErrBadArgument;
  if (call.fault != kErrNone) return call.fault;
  const auto position = static_cast<std::int32_t>(s.params.size());
  // Parameters can only be appended: with three entries in the table, index must be -1 or 3.
  if (index != -1 && index != position) return kErrBadArgument;
  ParamInfo info;
  // info.name is used in the message below, so DescribeParam has to set the name before it gives
  // up on the type.
  if (!DescribeParam(*def, position, info)) {
    s.ledger.Breach("parameter '" + info.name + "' has unknown type " +
                    std::to_string(def->param_type));
    return kErrBadArgument;
  }
  s.params.Add(std::move(info));
  return kErrNone;
}

ErrorCode Progress(EffectRef effect_ref, std::int32_t done, std::int32_t total) {
  const Entered call = Enter(HostOp::kProgress, effect_ref);
  if (call.refused != kErrNone) return call.refused;
  // The fault is passed on, not returned here, so a failing call still goes through
  // ReportProgress.
  return call.host->ReportProgress(done, total, false, call.fault);
}

// What the host's per-depth services differ in: the image depth they accept, the operations
// they count as, and the sampling rule.
template <Depth kImageDepth, HostOp kSampleCall, HostOp kIterateCall, auto kSampleRule>
struct DepthOpsOf {
  static constexpr Depth kDepth = kImageDepth;
  static constexpr HostOp kSampleOp = kSampleCall;
  static constexpr HostOp kIterateOp = kIterateCall;
  static constexpr auto kSample = kSampleRule;
};
// Declared without a body: a pixel type that has no specialization below fails to compile.
template <class Pixel>
struct DepthOps;
template <>
struct DepthOps<Pixel8>
    : DepthOpsOf<Depth::k8, HostOp::kAreaSample8, HostOp::kIterate8, &SampleArea8> {};
template <>
struct DepthOps<Pixel16>
    : DepthOpsOf<Depth::k16, HostOp::kAreaSample16, HostOp::kIterate16, &SampleArea16> {};
template <>
struct DepthOps<PixelF>
    : DepthOpsOf<Depth::kFloat, HostOp::kAreaSampleFloat, HostOp::kIterateFloat, &SampleAreaFloat> {
};

template <class Pixel>
ErrorCode AreaSample(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params,
                     Pixel* dst) {
  using D = DepthOps<Pixel>;
  const Entered call = Enter(D::kSampleOp, effect_ref);
  if (call.refused != kErrNone) return call.refused;
  HostState& s = *call.host;
  SampleObservation seen;
  seen.depth = D::kDepth;
  seen.x = x;
  seen.y = y;
  // The checks below overwrite or keep this code without returning early, so a failed sample is
  // still recorded with the code it got.
  ErrorCode code = call.fault;
  if (params == nullptr || dst == nullptr || params->source == nullptr) {
    code = kErrBadArgument;
  } else {
    seen.x_radius = params->x_radius;
    seen.y_radius = params->y_radius;
    seen.area = params->area;
    // Only an image the host knows can be checked for depth; an unknown source goes on to the
    // sampling rule. A known image of the wrong depth replaces an injected code with
    // kErrBadArgument.
    const ImageTag* tag = s.Known(params->source);
    if (tag != nullptr && tag->depth != D::kDepth) code = kErrBadArgument;
    // An injected fault skips the sampling, so dst is not written.
    if (code == kErrNone) {
      code = D::kSample(*params->source, x, y, params->x_radius, params->y_radius, dst,
                        &seen.pixel_count);
      seen.argb = {double(dst->alpha), double(dst->red), double(dst->green), double(dst->blue)};
    }
  }
  seen.code = code;
  if (s.options.record_samples) s.obs.samples.push_back(seen);
  return code;
}

ErrorCode Copy(EffectRef effect_ref, const Image* src, Image* dst, const Rect* src_rect,
               const Rect* dst_rect) {
  const Entered call = Enter(HostOp::kCopy, effect_ref);
  if (call.refused != kErrNone) return call.refused;
  if (call.fault != kErrNone) return call.fault;
  if (src == nullptr || dst == nullptr) return kErrBadArgument;
  const HostState& s = *call.host;
  // A tag gives the exact depth. For an image the host does not know, the deep flag has to decide:
  // 8 bytes per pixel when set, otherwise 4.
  auto bytes_of = [&](const Image& image) {
    if (const ImageTag* tag = s.Known(&image)) return BytesPerPixel(tag->depth);
    return (image.flags & kImageFlagDeep) != 0 ? 8 : 4;
  };
  const std::int32_t src_bytes = bytes_of(*src);
  // Copying moves raw pixels without converting them, so both images need the same pixel size.
  if (src_bytes != bytes_of(*dst)) return kErrBadArgument;
  return CopyScaled(*src, *dst, src_rect, dst_rect, src_bytes);
}

double SquareRoot(double value) {
  const Entered call = Enter(HostOp::kSquareRoot);
  // There is no error code to carry a refusal, so only the fault is tested. A negative value also
  // yields NaN, from std::sqrt itself.
  if (call.fault != kErrNone) return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(value);
}

std::int32_t FormattedPrint(char* buffer, const char* format, ...) {
  const Entered call = Enter(HostOp::kFormattedPrint);
  if (call.fault != kErrNone) return -1;
  // The early returns stand before va_start, so none of them leaves a va_end owing.
  if (buffer == nullptr || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  const int n = std::vsprintf(buffer, format, args);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  va_end(args);
  return n;
}

ErrorCode AcquireSuite(const char* name, std::int32_t version, const void** suite) {
  // Cleared before anything can fail, so a caller never finds an old pointer after a failed
  // acquisition.
  if (suite != nullptr) *suite = nullptr;
  const Entered call = Enter(HostOp::kAcquireSuite);
  if (call.refused != kErrNone) return call.refused;
  HostState& s = *call.host;
  if (name == nullptr || suite == nullptr) return kErrBadArgument;
  // A refusal of this suite goes before a fault on the call: when both apply, the module sees the
  // refusal's code.
  if (const auto refused = s.faults.Refusal(name, version)) return *refused;
  if (call.fault != kErrNone) return call.fault;
  for (const auto& offered : s.suites) {
    // Name and version must both match exactly; a newer or older version is not offered in its
    // place.
    if (std::strcmp(offered.name, name) == 0 && offered.version == version) {
      *suite = offered.table;
      // Each successful acquisition is entered, repeated ones too, so that releases can be matched
      // against them.
      s.ledger.SuiteAcquired(name, version);
      s.obs.acquired_suites.push_back(std::string(name) + "/" + std::to_string(version));
      return kErrNone;
    }
  }
  return kErrUnknownSuite;
}

ErrorCode ReleaseSuite(const char* name, std::int32_t version) {
  const Entered call = Enter(HostOp::kReleaseSuite);
  if (call.refused != kErrNone) return call.refused;
  if (name == nullptr) return kErrBadArgument;
  // Released in the ledger first, then the fault's code is reported. A release the ledger does not
  // accept is kErrBadArgument.
  return call.host->ledger.SuiteReleased(name, version) ? call.fault : kErrBadArgument;
}

ErrorCode NewWorld(EffectRef effect_ref, std::int32_t width, std::int32_t height,
                   std::uint8_t clear, PixelFormat format, Image* world) {
  const Entered call = Enter(HostOp::kNewWorld, effect_ref);  // may throw std::bad_alloc
  if (call.refused != kErrNone) return call.refused;
  if (call.fault != kErrNone) return call.fault;
  HostState& s = *call.host;
  const auto depth = DepthOfFormat(format);
  // Zero width or height passes this test; only negative sizes and formats without a depth are
  // refused.
  if (world == nullptr || width < 0 || height < 0 || !depth) return kErrBadArgument;
  // Real allocation failures become codes here. An injected std::bad_alloc is thrown by Enter
  // above, outside this block, and so reaches the module as an exception.
  try {
    auto image = std::make_unique<OwnedImage>(width, height, *depth,
                                              ImageLayout{s.options.scratch_row_padding, false});
    // A new image is all zero already, which is what clearing asks for.
    if (clear == 0 && s.options.poison_scratch) image->FillPoison();
    *world = image->record();
    // The record and the tag are read before the move below, which leaves image null. From then on
    // the ledger owns the pixels, and the module holds just a record pointing at them.
    s.known_tags.insert(image->record().host_reserved);
    s.ledger.Keep(std::move(image));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  } catch (const HostError&) {
    return kErrBadArgument;
  }
  return kErrNone;
}

ErrorCode DisposeWorld(EffectRef effect_ref, Image* world) {
  const Entered call = Enter(HostOp::kDisposeWorld, effect_ref);
  if (call.refused != kErrNone) return call.refused;
  if (world == nullptr) return kErrBadArgument;
  HostState& s = *call.host;
  // Ownership comes back from the ledger, so the pixels live until this function returns and can
  // still be packed for the observation. Null means the ledger holds no such image.
  const std::unique_ptr<OwnedImage> image = s.ledger.Dispose(*world);
  if (image == nullptr) return kErrBadArgument;
  if (s.options.keep_scratch_images) {
    ScratchObservation kept;
    kept.width = image->width();
    kept.height = image->height();
    kept.format = image->format();
    kept.pixels = image->PackedBytes();
    s.obs.scratch_images.push_back(std::move(kept));
  }
  // The tag goes with the image, so a record the module still holds is no longer recognised.
  s.known_tags.erase(image->record().host_reserved);
  return call.fault;
}

ErrorCode GetPixelFormat(const Image* world, PixelFormat* format) {
  const Entered call = Enter(HostOp::kGetPixelFormat);
  if (call.refused != kErrNone) return call.refused;
  if (call.fault != kErrNone) return call.fault;
  if (world == nullptr || format == nullptr) return kErrBadArgument;
  // The answer comes from the host's own tag. Unlike Copy, an unknown image is refused here and
  // not judged by its flags.
  const ImageTag* tag = call.host->Known(world);
  if (tag == nullptr) return kErrBadArgument;
  *format = FormatOf(tag->depth);
  return kErrNone;
}

template <class Pixel>
ErrorCode Iterate(InputData* in_data, std::int32_t progress_base, std::int32_t progress_final,
                  Image* src, const Rect* area, void* refcon, IteratePixelFunction<Pixel> pix_fn,
                  Image* dst) {
  using D = DepthOps<Pixel>;
  // The effect reference arrives inside in_data, so Enter cannot check it; RightRef does so once
  // in_data is known not to be null.
  const Entered call = Enter(D::kIterateOp);
  if (call.refused != kErrNone) return call.refused;
  HostState& s = *call.host;
  if (in_data == nullptr) return kErrBadArgument;
  if (!s.RightRef(in_data->effect_ref)) return kErrWrongEffectRef;
  if (call.fault != kErrNone) return call.fault;
  if (dst == nullptr || pix_fn == nullptr) return kErrBadArgument;
  const ImageTag* tag = s.Known(dst);
  // As in sampling, the depth is enforced for known images, and unknown ones pass.
  if (tag != nullptr && tag->depth != D::kDepth) return kErrBadArgument;
  if (src != nullptr) {
    const ImageTag* src_tag = s.Known(src);
    if (src_tag != nullptr && src_tag->depth != D::kDepth) return kErrBadArgument;
  }
  // The area is clipped to dst: left -5 and right 20 on a width of 10 become 0 and 10. The
  // source's size plays no part here.
  Rect r = area != nullptr ? *area : Rect{0, 0, dst->width, dst->height};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, dst->width);
  r.bottom = std::min(r.bottom, dst->height);
  // Nothing left to visit is a success: pix_fn is not called for any pixel.
  if (r.right <= r.left || r.bottom <= r.top || dst->data == nullptr) return kErrNone;
  return IterateRows<Pixel>(s, progress_base, progress_final, src, r, refcon, pix_fn, *dst);
}

}  // namespace

// Fills the function tables, lists the suites and points in_data at them. AcquireSuite hands out
// these same addresses, so they hold only as long as the state stays where it is.
void ConnectCallbacks(HostState& s) {
  s.inter = {&CheckoutParam, &CheckinParam, &AddParam, &Progress};
  s.utils = {&AreaSample<Pixel8>, &AreaSample<Pixel16>, &Copy, &SquareRoot, &FormattedPrint};
  s.basic = {&AcquireSuite, &ReleaseSuite};
  s.world = {&NewWorld, &DisposeWorld, &GetPixelFormat};
  s.iterate8 = {&Iterate<Pixel8>};
  s.iterate16 = {&Iterate<Pixel16>};
  s.iterate_float = {&Iterate<PixelF>};
  s.sampling_float = {&AreaSample<PixelF>};
  s.suites = {
      {kWorldSuiteName, kWorldSuiteVersion, &s.world},
      {kIterate8SuiteName, kIterateSuiteVersion, &s.iterate8},
      {kIterate16SuiteName, kIterateSuiteVersion, &s.iterate16},
      {kIterateFloatSuiteName, kIterateSuiteVersion, &s.iterate_float},
      {kSamplingFloatSuiteName, kSamplingFloatSuiteVersion, &s.sampling_float},
  };
  // Set once for the host's lifetime; Render later changes only the fields that describe the
  // frame.
  s.in_data.inter = &s.inter;
  s.in_data.utils = &s.utils;
  s.in_data.effect_ref = s.ref();
  s.in_data.basic_suite = &s.basic;
}

ErrorCode CallMainEntry(HostState& s, Command command, Image* output) {
  // Lives past the catch block, so callbacks find this host during the whole call and the thread's
  // setting is undone on either way out.
  CurrentHost current(&s);
  try {
    return s.module->main_entry()(command, &s.in_data, &s.out_data, s.param_pointers.data(), output,
                                  nullptr);
  } catch (...) {
    // This includes a std::bad_alloc injected into new_world that the module let through. Turning
    // it into a code lets RunCommand go on to EndCommand and the audit.
    s.ledger.Breach("an exception left MainEntry");
    return kErrInternal;
  }
}

}  // namespace vadozadi::refhost
