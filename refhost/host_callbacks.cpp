// SPDX-License-Identifier: MIT
// The reference host's callbacks and suites: what the module calls, strictly checked, counted,
// observed and open to injected faults.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "refhost/area_sampling.h"
#include "refhost/host_state.h"

namespace vadozadi::refhost {

namespace {

thread_local Host::State* t_current = nullptr;

// Makes a host the one whose callbacks run on this thread. The suites' operations carry no
// effect reference, so a thread-local is how they find their host; each host sets it only
// around its own calls into the module, so several hosts on several threads stay apart.
class CurrentHost {
 public:
  explicit CurrentHost(Host::State* state) : previous_(t_current) { t_current = state; }
  ~CurrentHost() { t_current = previous_; }
  CurrentHost(const CurrentHost&) = delete;
  CurrentHost& operator=(const CurrentHost&) = delete;

 private:
  Host::State* previous_;
};

using State = Host::State;

// The value at a time does not depend on the step to the next frame, so time_step goes unread.
ErrorCode CheckoutParam(EffectRef effect_ref, std::int32_t index, std::int32_t time,
                        std::int32_t /*time_step*/, std::uint32_t time_scale, ParamDef* param) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kCheckoutParam);
  if (!s->RightRef(effect_ref)) return kErrWrongEffectRef;
  if (param == nullptr) return kErrBadArgument;
  if (index < 0 || index >= static_cast<std::int32_t>(s->params.size()) || s->input == nullptr) {
    s->failed_checkouts.push_back(param);
    return kErrBadArgument;
  }
  if (fault != kErrNone) {
    s->failed_checkouts.push_back(param);
    return fault;
  }
  s->FillParam(index, s->Seconds(time, time_scale), *param);
  s->checkouts.push_back({param, index, param->id});
  return kErrNone;
}

ErrorCode CheckinParam(EffectRef effect_ref, ParamDef* param) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kCheckinParam);
  if (!s->RightRef(effect_ref)) return kErrWrongEffectRef;
  if (param == nullptr) return kErrBadArgument;
  auto& outs = s->checkouts;
  auto it = std::find_if(outs.rbegin(), outs.rend(),
                         [&](const State::Checkout& c) { return c.record == param; });
  if (it == outs.rend()) {
    it = std::find_if(outs.rbegin(), outs.rend(),
                      [&](const State::Checkout& c) { return c.id == param->id; });
  }
  if (it != outs.rend()) {
    outs.erase(std::next(it).base());
    return fault;
  }
  auto failed = std::find(s->failed_checkouts.begin(), s->failed_checkouts.end(), param);
  if (failed != s->failed_checkouts.end()) {
    // Checking in after a check-out that failed is what a careful module does.
    s->failed_checkouts.erase(failed);
    return fault;
  }
  s->Breach("check-in of parameter id " + std::to_string(param->id) + ", which is not checked out");
  return kErrBadArgument;
}

ErrorCode AddParam(EffectRef effect_ref, std::int32_t index, ParamDef* def) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kAddParam);
  if (!s->RightRef(effect_ref)) return kErrWrongEffectRef;
  if (s->command != kCmdParamsSetup) {
    s->Breach("add_param outside Params Setup");
    return kErrBadArgument;
  }
  if (def == nullptr) return kErrBadArgument;
  if (fault != kErrNone) return fault;
  const auto position = static_cast<std::int32_t>(s->params.size());
  if (index != -1 && index != position) return kErrBadArgument;
  ParamInfo info;
  info.index = position;
  info.id = def->id;
  info.type = static_cast<ParamType>(def->param_type);
  info.def = *def;
  info.name.assign(def->name, std::find(def->name, def->name + kParamNameSize, '\0'));
  switch (def->param_type) {
    case kParamLayer:
      info.default_x = def->u.layer.dephault;
      break;
    case kParamSlider:
      info.valid_min = FromFixed(def->u.slider.valid_min);
      info.valid_max = FromFixed(def->u.slider.valid_max);
      info.slider_min = FromFixed(def->u.slider.slider_min);
      info.slider_max = FromFixed(def->u.slider.slider_max);
      info.default_x = FromFixed(def->u.slider.dephault);
      info.precision = def->u.slider.precision;
      break;
    case kParamAngle:
      info.default_x = FromFixed(def->u.angle.dephault);
      break;
    case kParamPoint:
      info.default_x = FromFixed(def->u.point.x_dephault);
      info.default_y = FromFixed(def->u.point.y_dephault);
      break;
    case kParamPopup: {
      info.default_x = def->u.popup.dephault;
      std::string_view all = def->u.popup.choices != nullptr ? def->u.popup.choices : "";
      while (!all.empty()) {
        const std::size_t bar = all.find('|');
        info.choices.emplace_back(all.substr(0, bar));
        if (bar == std::string_view::npos) break;
        all.remove_prefix(bar + 1);
      }
      break;
    }
    default:
      s->Breach("parameter '" + info.name + "' has unknown type " +
                std::to_string(def->param_type));
      return kErrBadArgument;
  }
  s->params.push_back(std::move(info));
  return kErrNone;
}

ErrorCode Progress(EffectRef effect_ref, std::int32_t done, std::int32_t total) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kProgress);
  if (!s->RightRef(effect_ref)) return kErrWrongEffectRef;
  return s->ReportProgress(done, total, false, fault);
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
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(D::kSampleOp);
  if (!s->RightRef(effect_ref)) return kErrWrongEffectRef;
  SampleObservation seen;
  seen.depth = D::kDepth;
  seen.x = x;
  seen.y = y;
  ErrorCode code = fault;
  if (params == nullptr || dst == nullptr || params->source == nullptr) {
    code = kErrBadArgument;
  } else {
    seen.x_radius = params->x_radius;
    seen.y_radius = params->y_radius;
    seen.area = params->area;
    const ImageTag* tag = s->Known(params->source);
    if (tag != nullptr && tag->depth != D::kDepth) code = kErrBadArgument;
    if (code == kErrNone) {
      code = D::kSample(*params->source, x, y, params->x_radius, params->y_radius, dst,
                        &seen.pixel_count);
      seen.argb = {double(dst->alpha), double(dst->red), double(dst->green), double(dst->blue)};
    }
  }
  seen.code = code;
  if (s->options.record_samples) s->obs.samples.push_back(seen);
  return code;
}

ErrorCode Copy(EffectRef effect_ref, const Image* src, Image* dst, const Rect* src_rect,
               const Rect* dst_rect) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kCopy);
  if (!s->RightRef(effect_ref)) return kErrWrongEffectRef;
  if (fault != kErrNone) return fault;
  if (src == nullptr || dst == nullptr) return kErrBadArgument;
  const ImageTag* src_tag = s->Known(src);
  const ImageTag* dst_tag = s->Known(dst);
  auto bytes_of = [](const Image& image, const ImageTag* tag) {
    if (tag != nullptr) return BytesPerPixel(tag->depth);
    return (image.flags & kImageFlagDeep) != 0 ? 8 : 4;
  };
  const std::int32_t src_bytes = bytes_of(*src, src_tag);
  const std::int32_t dst_bytes = bytes_of(*dst, dst_tag);
  if (src_bytes != dst_bytes) return kErrBadArgument;
  return CopyScaled(*src, *dst, src_rect, dst_rect, src_bytes);
}

double SquareRoot(double value) {
  State* s = t_current;
  if (s != nullptr && s->Count(HostOp::kSquareRoot) != kErrNone) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return std::sqrt(value);
}

std::int32_t FormattedPrint(char* buffer, const char* format, ...) {
  State* s = t_current;
  if (s != nullptr && s->Count(HostOp::kFormattedPrint) != kErrNone) return -1;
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
  State* s = t_current;
  if (suite != nullptr) *suite = nullptr;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kAcquireSuite);
  if (name == nullptr || suite == nullptr) return kErrBadArgument;
  for (const auto& r : s->refusals) {
    if (r.name == name && (r.version == 0 || r.version == version)) return r.code;
  }
  if (fault != kErrNone) return fault;
  for (const auto& offered : s->suites) {
    if (std::strcmp(offered.name, name) == 0 && offered.version == version) {
      *suite = offered.table;
      ++s->suite_counts[{name, version}].acquired;
      s->obs.acquired_suites.push_back(std::string(name) + "/" + std::to_string(version));
      return kErrNone;
    }
  }
  return kErrUnknownSuite;
}

ErrorCode ReleaseSuite(const char* name, std::int32_t version) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kReleaseSuite);
  if (name == nullptr) return kErrBadArgument;
  auto it = s->suite_counts.find({name, version});
  if (it == s->suite_counts.end() || it->second.released >= it->second.acquired) {
    s->Breach("release of suite " + SuiteKey(name, version) + ", which is not acquired");
    return kErrBadArgument;
  }
  ++it->second.released;
  return fault;
}

ErrorCode NewWorld(EffectRef effect_ref, std::int32_t width, std::int32_t height,
                   std::uint8_t clear, PixelFormat format, Image* world) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kNewWorld);  // may throw std::bad_alloc
  if (!s->RightRef(effect_ref)) return kErrWrongEffectRef;
  if (fault != kErrNone) return fault;
  const auto depth = DepthOfFormat(format);
  if (world == nullptr || width < 0 || height < 0 || !depth) return kErrBadArgument;
  try {
    auto image = std::make_unique<OwnedImage>(width, height, *depth,
                                              ImageLayout{s->options.scratch_row_padding, false});
    if (clear != 0) {
      image->FillZero();
    } else {
      image->FillPoison();
    }
    *world = image->record();
    s->known_tags.insert(image->record().host_reserved);
    s->scratch.push_back(std::move(image));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  } catch (const HostError&) {
    return kErrBadArgument;
  }
  return kErrNone;
}

ErrorCode DisposeWorld(EffectRef effect_ref, Image* world) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kDisposeWorld);
  if (!s->RightRef(effect_ref)) return kErrWrongEffectRef;
  if (world == nullptr) return kErrBadArgument;
  auto it = std::find_if(s->scratch.begin(), s->scratch.end(), [&](const auto& image) {
    return image->record().host_reserved == world->host_reserved &&
           image->record().data == world->data;
  });
  if (it == s->scratch.end()) {
    s->Breach("dispose of an image the host did not allocate");
    return kErrBadArgument;
  }
  if (s->options.keep_scratch_images) {
    ScratchObservation kept;
    kept.width = (*it)->width();
    kept.height = (*it)->height();
    kept.format = (*it)->format();
    kept.pixels = (*it)->PackedBytes();
    s->obs.scratch_images.push_back(std::move(kept));
  }
  s->known_tags.erase((*it)->record().host_reserved);
  s->scratch.erase(it);
  return fault;
}

ErrorCode GetPixelFormat(const Image* world, PixelFormat* format) {
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(HostOp::kGetPixelFormat);
  if (fault != kErrNone) return fault;
  if (world == nullptr || format == nullptr) return kErrBadArgument;
  const ImageTag* tag = s->Known(world);
  if (tag == nullptr) return kErrBadArgument;
  *format = FormatOf(tag->depth);
  return kErrNone;
}

template <class Pixel>
ErrorCode Iterate(InputData* in_data, std::int32_t progress_base, std::int32_t progress_final,
                  Image* src, const Rect* area, void* refcon, IteratePixelFunction<Pixel> pix_fn,
                  Image* dst) {
  using D = DepthOps<Pixel>;
  State* s = t_current;
  if (s == nullptr) return kErrBadArgument;
  const ErrorCode fault = s->Count(D::kIterateOp);
  if (in_data == nullptr) return kErrBadArgument;
  if (!s->RightRef(in_data->effect_ref)) return kErrWrongEffectRef;
  if (fault != kErrNone) return fault;
  if (dst == nullptr || pix_fn == nullptr) return kErrBadArgument;
  const ImageTag* tag = s->Known(dst);
  if (tag != nullptr && tag->depth != D::kDepth) return kErrBadArgument;
  if (src != nullptr) {
    const ImageTag* src_tag = s->Known(src);
    if (src_tag != nullptr && src_tag->depth != D::kDepth) return kErrBadArgument;
  }
  Rect r = area != nullptr ? *area : Rect{0, 0, dst->width, dst->height};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, dst->width);
  r.bottom = std::min(r.bottom, dst->height);
  if (r.right <= r.left || r.bottom <= r.top || dst->data == nullptr) return kErrNone;
  const std::int32_t rows = r.bottom - r.top;

  std::atomic<std::int32_t> next_row{0};
  std::atomic<bool> stop{false};
  std::mutex result_mutex;
  ErrorCode result = kErrNone;
  std::int32_t result_row = std::numeric_limits<std::int32_t>::max();
  std::int32_t rows_done = 0;  // under the progress mutex, via ReportProgress's lock order

  auto fail = [&](std::int32_t row, ErrorCode code) {
    std::lock_guard<std::mutex> lock(result_mutex);
    if (row < result_row) {
      result_row = row;
      result = code;
    }
    stop = true;
  };
  std::mutex done_mutex;
  auto work = [&]() {
    CurrentHost current(s);
    for (;;) {
      if (stop) return;
      const std::int32_t i = next_row.fetch_add(1);
      if (i >= rows) return;
      const std::int32_t y = r.top + i;
      auto* out_row = reinterpret_cast<Pixel*>(static_cast<std::byte*>(dst->data) +
                                               static_cast<std::int64_t>(y) * dst->row_bytes);
      const Pixel* in_row = nullptr;
      if (src != nullptr && src->data != nullptr && y < src->height) {
        in_row = reinterpret_cast<const Pixel*>(static_cast<const std::byte*>(src->data) +
                                                static_cast<std::int64_t>(y) * src->row_bytes);
      }
      for (std::int32_t x = r.left; x < r.right; ++x) {
        Pixel in = (in_row != nullptr && x < src->width) ? in_row[x] : out_row[x];
        ErrorCode code = kErrNone;
        try {
          code = pix_fn(refcon, x, y, &in, &out_row[x]);
        } catch (...) {
          code = kErrInternal;
        }
        if (code != kErrNone) {
          fail(y, code);
          return;
        }
      }
      // Progress counts finished rows under one lock, so the reported sequence is the same
      // whatever the number of threads.
      std::lock_guard<std::mutex> lock(done_mutex);
      ++rows_done;
      const auto done = static_cast<std::int32_t>(
          progress_base +
          static_cast<std::int64_t>(progress_final - progress_base) * rows_done / rows);
      const ErrorCode answer = s->ReportProgress(done, progress_final, true, kErrNone);
      if (answer != kErrNone) fail(std::numeric_limits<std::int32_t>::max() - 1, answer);
    }
  };
  const std::int32_t threads = std::min(s->Threads(), rows);
  std::vector<std::thread> pool;
  for (std::int32_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return result;
}

}  // namespace

void ConnectCallbacks(Host::State& s) {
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
  s.in_data.inter = &s.inter;
  s.in_data.utils = &s.utils;
  s.in_data.effect_ref = s.ref();
  s.in_data.basic_suite = &s.basic;
}

ErrorCode CallMainEntry(Host::State& s, Command command, Image* output) {
  CurrentHost current(&s);
  try {
    return s.module->main_entry()(command, &s.in_data, &s.out_data, s.param_pointers.data(), output,
                                  nullptr);
  } catch (...) {
    s.Breach("an exception left MainEntry");
    return kErrInternal;
  }
}

}  // namespace vadozadi::refhost
