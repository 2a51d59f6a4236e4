// SPDX-License-Identifier: MIT
// The reference host: commands, every callback and suite, the audit, faults and observations.
#include "refhost/host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>

#include "refhost/area_sampling.h"

namespace vadozadi::refhost {

namespace {

constexpr const char* kOpNames[kHostOpCount] = {
    "add_param",     "checkout_param",    "checkin_param", "progress",      "area_sample8",
    "area_sample16", "area_sample_float", "copy",          "square_root",   "formatted_print",
    "acquire_suite", "release_suite",     "new_world",     "dispose_world", "get_pixel_format",
    "iterate8",      "iterate16",         "iterate_float",
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

Fixed ToFixed(double value) {
  if (std::isnan(value)) return 0;
  const double scaled = std::round(value * 65536.0);
  if (scaled >= 2147483647.0) return std::numeric_limits<Fixed>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<Fixed>::min();
  return static_cast<Fixed>(scaled);
}

double FromFixed(Fixed value) { return static_cast<double>(value) / 65536.0; }

std::string SuiteKey(const std::string& name, std::int32_t version) {
  return "'" + name + "' v" + std::to_string(version);
}

}  // namespace

const char* HostOpName(HostOp op) {
  const auto i = static_cast<std::size_t>(op);
  return i < kHostOpCount ? kOpNames[i] : "?";
}

HostOp ParseHostOp(std::string_view name) {
  for (std::size_t i = 0; i < kHostOpCount; ++i) {
    if (name == kOpNames[i]) return static_cast<HostOp>(i);
  }
  std::string valid;
  for (std::size_t i = 0; i < kHostOpCount; ++i)
    valid += (i ? ", " : "") + std::string(kOpNames[i]);
  throw HostError("unknown host operation '" + std::string(name) + "' (valid: " + valid + ")");
}

float ScratchObservation::MapValue(std::int32_t x, std::int32_t y) const {
  float value = 0.0f;
  const std::size_t offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                             4;
  if (offset + 4 <= pixels.size()) std::memcpy(&value, pixels.data() + offset, 4);
  return value;
}

std::string Audit::Summary() const {
  if (breaches.empty()) return "clean";
  std::string text;
  for (const auto& b : breaches) text += (text.empty() ? "" : "; ") + b;
  return text;
}

const char* ParamInfo::TypeName() const {
  switch (type) {
    case kParamLayer:
      return "layer";
    case kParamSlider:
      return "slider";
    case kParamAngle:
      return "angle";
    case kParamPoint:
      return "point";
    case kParamPopup:
      return "popup";
  }
  return "unknown";
}

// ---------------------------------------------------------------------------------------

struct Host::State {
  std::shared_ptr<const Module> module;
  HostOptions options;

  InteractCallbacks inter{};
  UtilCallbacks utils{};
  BasicSuite basic{};
  WorldSuite2 world{};
  Iterate8Suite1 iterate8{};
  Iterate16Suite1 iterate16{};
  IterateFloatSuite1 iterate_float{};
  SamplingFloatSuite1 sampling_float{};
  struct OfferedSuite {
    const char* name;
    std::int32_t version;
    const void* table;
  };
  std::vector<OfferedSuite> suites;

  InputData in_data{};
  OutputData out_data{};

  // What the module reported.
  std::string about_text;
  std::uint32_t version = 0;
  std::int32_t out_flags = 0;
  std::int32_t out_flags2 = 0;
  std::int32_t num_params = 0;
  bool params_ready = false;

  // The parameter table; params[0] is the input layer.
  std::vector<ParamInfo> params;
  struct ParamState {
    std::vector<Keyframe> keys;  // empty: the declared default
    LayerSource layer;
  };
  std::vector<ParamState> values;

  // Faults.
  std::vector<Fault> faults;
  struct Refusal {
    std::string name;
    std::int32_t version;
    ErrorCode code;
  };
  std::vector<Refusal> refusals;
  UserAbort abort{};

  // The command in progress and its bookkeeping.
  Command command = kCmdAbout;
  Observations obs;
  Audit audit;
  std::mutex progress_mutex;  // the iteration reports from several threads
  std::int32_t progress_calls = 0;
  struct SuiteCount {
    std::int64_t acquired = 0;
    std::int64_t released = 0;
  };
  std::map<std::pair<std::string, std::int32_t>, SuiteCount> suite_counts;
  struct Checkout {
    const ParamDef* record;
    std::int32_t index;
    std::int32_t id;
  };
  std::vector<Checkout> checkouts;
  std::vector<const ParamDef*> failed_checkouts;
  std::vector<std::unique_ptr<OwnedImage>> scratch;
  std::int64_t wrong_refs = 0;
  std::vector<std::string> breaches;  // found during the command

  // The render in progress.
  const OwnedImage* input = nullptr;
  std::set<const void*> known_tags;
  std::vector<ParamDef> param_records;
  std::vector<ParamDef*> param_pointers;
  std::vector<std::shared_ptr<const OwnedImage>> render_layers;  // per index, at the render depth
  Depth render_depth = Depth::k8;
  RenderSettings settings{};

  EffectRef ref() { return reinterpret_cast<EffectRef>(this); }
  std::int32_t Threads() const {
    if (options.threads > 0) return options.threads;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<std::int32_t>(n);
  }

  void Breach(std::string text) { breaches.push_back(std::move(text)); }

  // Counts the call and answers whether an injected fault applies: the code, or 0.
  ErrorCode Count(HostOp op) {
    const std::int64_t n = ++obs.calls[static_cast<std::size_t>(op)];
    for (const Fault& f : faults) {
      if (f.op == op && f.command == command && (f.nth == 0 || f.nth == n)) {
        if (f.action == FaultAction::kThrowBadAlloc) throw std::bad_alloc();
        return f.code;
      }
    }
    return kErrNone;
  }

  bool RightRef(EffectRef effect_ref) {
    if (effect_ref == ref()) return true;
    ++wrong_refs;
    return false;
  }

  const ImageTag* Known(const Image* image) const {
    if (image == nullptr || known_tags.count(image->host_reserved) == 0) return nullptr;
    return static_cast<const ImageTag*>(image->host_reserved);
  }

  ErrorCode ReportProgress(std::int32_t done, std::int32_t total, bool from_iteration,
                           ErrorCode fault) {
    std::lock_guard<std::mutex> lock(progress_mutex);
    ++progress_calls;
    ErrorCode answer = fault;
    if (abort.at_call > 0 && progress_calls >= abort.at_call && answer == kErrNone) {
      answer = abort.code;
    }
    obs.progress.push_back({done, total, answer, from_iteration});
    if (options.on_progress) options.on_progress(obs.progress.back());
    return answer;
  }

  double Seconds(std::int32_t time, std::uint32_t scale) const {
    return scale == 0 ? 0.0 : static_cast<double>(time) / static_cast<double>(scale);
  }

  Value DefaultValue(const ParamInfo& info, std::int32_t w, std::int32_t h) const {
    switch (info.type) {
      case kParamPoint:
        return {info.default_x * w / 100.0, info.default_y * h / 100.0};
      case kParamPopup:
      case kParamSlider:
      case kParamAngle:
        return {info.default_x, 0.0};
      default:
        return {};
    }
  }

  Value ValueAt(std::int32_t index, double t, std::int32_t w, std::int32_t h) const {
    const ParamInfo& info = params[static_cast<std::size_t>(index)];
    const auto& keys = values[static_cast<std::size_t>(index)].keys;
    if (keys.empty()) return DefaultValue(info, w, h);
    if (t <= keys.front().time) return keys.front().value;
    if (t >= keys.back().time) return keys.back().value;
    std::size_t k = 1;
    while (keys[k].time < t) ++k;
    const Keyframe& a = keys[k - 1];
    const Keyframe& b = keys[k];
    if (info.type == kParamPopup || b.time == a.time) return a.value;
    const double f = (t - a.time) / (b.time - a.time);
    return {a.value.x + (b.value.x - a.value.x) * f, a.value.y + (b.value.y - a.value.y) * f};
  }

  // The record of parameter index at a time, as check-out delivers it.
  void FillParam(std::int32_t index, double t, ParamDef& record) {
    const ParamInfo& info = params[static_cast<std::size_t>(index)];
    record = info.def;
    const std::int32_t w = input != nullptr ? input->width() : 0;
    const std::int32_t h = input != nullptr ? input->height() : 0;
    switch (info.type) {
      case kParamLayer: {
        const LayerValue declared = info.def.u.layer;
        record.u.layer = LayerValue{};
        record.u.layer.dephault = declared.dephault;
        if (index == 0) {
          if (input != nullptr) record.u.layer.image = input->record();
        } else if (const auto& layer = render_layers[static_cast<std::size_t>(index)]) {
          record.u.layer.image = layer->record();
        }
        break;
      }
      case kParamSlider:
        record.u.slider.value = ToFixed(ValueAt(index, t, w, h).x);
        break;
      case kParamAngle:
        record.u.angle.value = ToFixed(ValueAt(index, t, w, h).x);
        break;
      case kParamPoint: {
        const Value v = ValueAt(index, t, w, h);
        record.u.point.x_value = ToFixed(v.x);
        record.u.point.y_value = ToFixed(v.y);
        break;
      }
      case kParamPopup:
        record.u.popup.value = static_cast<std::int32_t>(std::lround(ValueAt(index, t, w, h).x));
        break;
      default:
        break;
    }
  }

  void BeginCommand(Command cmd) {
    command = cmd;
    obs = Observations{};
    audit = Audit{};
    progress_calls = 0;
    suite_counts.clear();
    checkouts.clear();
    failed_checkouts.clear();
    scratch.clear();
    wrong_refs = 0;
    breaches.clear();
  }

  void EndCommand() {
    for (const auto& [key, count] : suite_counts) {
      if (count.acquired != count.released) {
        Breach("suite " + SuiteKey(key.first, key.second) + " acquired " +
               std::to_string(count.acquired) + " times, released " +
               std::to_string(count.released));
      }
    }
    for (const Checkout& c : checkouts) {
      Breach("parameter " + std::to_string(c.index) + " checked out and not checked in");
    }
    for (const auto& image : scratch) {
      Breach("scratch image of " + std::to_string(image->width()) + "x" +
             std::to_string(image->height()) + " not disposed");
      known_tags.erase(image->record().host_reserved);
    }
    scratch.clear();
    checkouts.clear();
    if (wrong_refs > 0) {
      Breach(std::to_string(wrong_refs) + " callbacks with a wrong effect reference");
    }
    audit.breaches = breaches;
  }
};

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

// ---------------------------------------------------------------------------------------

Host::Host(std::shared_ptr<const Module> module, HostOptions options)
    : state_(std::make_unique<State>()) {
  if (module == nullptr) throw HostError("cannot make a host without a module");
  State& s = *state_;
  s.module = std::move(module);
  s.options = options;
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
  // The input layer is parameter 0 before the module declares anything.
  ParamInfo input;
  input.index = 0;
  input.type = kParamLayer;
  input.name = "Input";
  input.def.param_type = kParamLayer;
  s.params.push_back(input);
  s.values.resize(1);
}

Host::~Host() = default;

const Module& Host::module() const { return *state_->module; }
const HostOptions& Host::options() const { return state_->options; }
void Host::SetThreads(std::int32_t threads) { state_->options.threads = threads; }

namespace {

CommandResult RunCommand(State& s, Command command, Image* output) {
  s.BeginCommand(command);
  s.param_records.resize(s.params.size());
  s.param_pointers.clear();
  if (s.render_layers.size() < s.params.size()) s.render_layers.resize(s.params.size());
  for (std::size_t i = 0; i < s.params.size(); ++i) {
    s.param_records[i] = ParamDef{};
    if (command == kCmdRender) {
      s.FillParam(static_cast<std::int32_t>(i), s.Seconds(s.settings.time, s.settings.time_scale),
                  s.param_records[i]);
    } else {
      s.param_records[i] = s.params[i].def;
    }
    s.param_pointers.push_back(&s.param_records[i]);
  }
  CommandResult result;
  result.command = command;
  {
    CurrentHost current(&s);
    try {
      result.code = s.module->main_entry()(command, &s.in_data, &s.out_data,
                                           s.param_pointers.data(), output, nullptr);
    } catch (...) {
      s.Breach("an exception left MainEntry");
      result.code = kErrInternal;
    }
  }
  s.EndCommand();
  result.audit = s.audit;
  return result;
}

}  // namespace

CommandResult Host::About() {
  State& s = *state_;
  s.out_data = OutputData{};
  CommandResult result = RunCommand(s, kCmdAbout, nullptr);
  s.about_text.assign(s.out_data.return_msg,
                      std::find(s.out_data.return_msg, s.out_data.return_msg + kMessageSize, '\0'));
  return result;
}

CommandResult Host::GlobalSetup() {
  State& s = *state_;
  s.out_data = OutputData{};
  CommandResult result = RunCommand(s, kCmdGlobalSetup, nullptr);
  s.version = s.out_data.version;
  s.out_flags = s.out_data.out_flags;
  s.out_flags2 = s.out_data.out_flags2;
  if (result.code == kErrNone && s.module->property_list()) {
    const PropertyList& list = *s.module->property_list();
    auto check = [&](const char* what, std::uint32_t reported, std::uint32_t listed) {
      if (reported != listed) {
        result.audit.breaches.push_back(
            std::string("global setup ") + what + " " + std::to_string(reported) +
            " differs from the property list's " + std::to_string(listed));
      }
    };
    check("version", s.version, list.version);
    check("flags", static_cast<std::uint32_t>(s.out_flags), list.out_flags);
    check("second flags", static_cast<std::uint32_t>(s.out_flags2), list.out_flags2);
    s.audit = result.audit;
  }
  return result;
}

CommandResult Host::ParamsSetup() {
  State& s = *state_;
  s.out_data = OutputData{};
  s.params.resize(1);
  s.values.assign(1, State::ParamState{});
  s.params_ready = false;
  CommandResult result = RunCommand(s, kCmdParamsSetup, nullptr);
  s.num_params = s.out_data.num_params;
  s.values.resize(s.params.size());
  s.render_layers.assign(s.params.size(), nullptr);
  ResetValues();
  if (result.code == kErrNone) {
    if (s.num_params != static_cast<std::int32_t>(s.params.size())) {
      result.audit.breaches.push_back("parameter count " + std::to_string(s.num_params) + ", but " +
                                      std::to_string(s.params.size() - 1) +
                                      " parameters were added after the input layer");
      s.audit = result.audit;
    }
    s.params_ready = true;
  }
  return result;
}

CommandResult Host::Setup() {
  CommandResult result = GlobalSetup();
  if (!result.ok()) return result;
  return ParamsSetup();
}

CommandResult Host::Send(std::int32_t command) {
  State& s = *state_;
  return RunCommand(s, static_cast<Command>(command), nullptr);
}

CommandResult Host::Render(const OwnedImage& input, OwnedImage& output,
                           const RenderSettings& settings) {
  State& s = *state_;
  if (!s.params_ready) throw HostError("cannot render before a successful Params Setup");
  s.settings = settings;
  s.render_depth = output.depth();
  // Layers reach the effect at the render's depth, as a host converts a project's layers.
  std::optional<OwnedImage> converted_input;
  if (input.depth() != s.render_depth)
    converted_input = ConvertDepth(input, s.render_depth, input.layout());
  s.input = converted_input ? &*converted_input : &input;
  s.known_tags.clear();
  s.known_tags.insert(s.input->record().host_reserved);
  s.known_tags.insert(output.record().host_reserved);
  s.render_layers.assign(s.params.size(), nullptr);
  for (std::size_t i = 1; i < s.params.size(); ++i) {
    if (s.params[i].type != kParamLayer) continue;
    const LayerSource& layer = s.values[i].layer;
    std::shared_ptr<const OwnedImage> image;
    if (layer.kind == LayerSource::Kind::kInput) {
      image = std::shared_ptr<const OwnedImage>(std::shared_ptr<const OwnedImage>(), s.input);
    } else if (layer.kind == LayerSource::Kind::kImage && layer.image) {
      image = layer.image->depth() == s.render_depth
                  ? layer.image
                  : std::make_shared<const OwnedImage>(
                        ConvertDepth(*layer.image, s.render_depth, layer.image->layout()));
    }
    if (image) s.known_tags.insert(image->record().host_reserved);
    s.render_layers[i] = std::move(image);
  }
  if (s.options.poison_output) output.FillPoison();
  s.in_data.quality = settings.quality;
  s.in_data.current_time = settings.time;
  s.in_data.time_step = settings.time_step;
  s.in_data.time_scale = settings.time_scale;
  s.in_data.downsample_x = settings.downsample_x;
  s.in_data.downsample_y = settings.downsample_y;
  s.in_data.pixel_aspect_ratio = settings.pixel_aspect_ratio;
  s.out_data = OutputData{};
  Image output_record = output.record();
  CommandResult result = RunCommand(s, kCmdRender, &output_record);
  s.input = nullptr;
  s.render_layers.assign(s.params.size(), nullptr);
  s.known_tags.clear();
  return result;
}

const std::string& Host::about_text() const { return state_->about_text; }
std::uint32_t Host::version() const { return state_->version; }
std::int32_t Host::out_flags() const { return state_->out_flags; }
std::int32_t Host::out_flags2() const { return state_->out_flags2; }
std::int32_t Host::num_params() const { return state_->num_params; }
const std::vector<ParamInfo>& Host::params() const { return state_->params; }

const ParamInfo& Host::Param(std::string_view name) const {
  const auto& params = state_->params;
  for (std::size_t i = 1; i < params.size(); ++i) {
    if (params[i].name == name) return params[i];
  }
  for (std::size_t i = 1; i < params.size(); ++i) {
    if (Lower(params[i].name) == Lower(name)) return params[i];
  }
  std::string valid;
  for (std::size_t i = 1; i < params.size(); ++i) {
    valid += (valid.empty() ? "'" : ", '") + params[i].name + "'";
  }
  throw HostError("unknown parameter '" + std::string(name) + "' (valid: " + valid + ")");
}

const ParamInfo& Host::Param(std::int32_t index) const {
  if (index < 1 || index >= static_cast<std::int32_t>(state_->params.size())) {
    throw HostError("no parameter at index " + std::to_string(index));
  }
  return state_->params[static_cast<std::size_t>(index)];
}

void Host::SetValue(std::int32_t index, Value value) {
  SetKeyframes(index, {Keyframe{0.0, value}});
}

void Host::SetValue(std::string_view name, Value value) { SetValue(Param(name).index, value); }

void Host::SetKeyframes(std::int32_t index, std::vector<Keyframe> keys) {
  const ParamInfo& info = Param(index);
  if (info.type == kParamLayer) {
    throw HostError("parameter '" + info.name + "' is a layer: set it with SetLayer");
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
  state_->values[static_cast<std::size_t>(index)].keys = std::move(keys);
}

void Host::SetLayer(std::int32_t index, LayerSource layer) {
  const ParamInfo& info = Param(index);
  if (info.type != kParamLayer) throw HostError("parameter '" + info.name + "' is not a layer");
  if (layer.kind == LayerSource::Kind::kImage && !layer.image) {
    throw HostError("layer for '" + info.name + "' has no image");
  }
  state_->values[static_cast<std::size_t>(index)].layer = std::move(layer);
}

void Host::SetLayer(std::string_view name, LayerSource layer) {
  SetLayer(Param(name).index, std::move(layer));
}

void Host::ResetValues() {
  State& s = *state_;
  for (std::size_t i = 1; i < s.params.size(); ++i) {
    s.values[i].keys.clear();
    s.values[i].layer = s.params[i].type == kParamLayer && s.params[i].default_x == -1
                            ? LayerSource::Input()
                            : LayerSource::None();
  }
}

Value Host::ValueAt(std::int32_t index, double time, std::int32_t layer_width,
                    std::int32_t layer_height) const {
  Param(index);
  return state_->ValueAt(index, time, layer_width, layer_height);
}

void Host::AddFault(const Fault& fault) { state_->faults.push_back(fault); }

void Host::RefuseSuite(std::string name, std::int32_t version, ErrorCode code) {
  state_->refusals.push_back({std::move(name), version, code});
}

void Host::SetUserAbort(UserAbort abort) { state_->abort = abort; }

void Host::ClearFaults() {
  state_->faults.clear();
  state_->refusals.clear();
  state_->abort = UserAbort{};
}

const Observations& Host::observations() const { return state_->obs; }
const Audit& Host::last_audit() const { return state_->audit; }
EffectRef Host::effect_ref() const { return state_->ref(); }

}  // namespace vadozadi::refhost
