// SPDX-License-Identifier: MIT
// Inside the reference host: the state behind one Host, shared by its commands and callbacks.
// Private to the library: nothing outside refhost/ includes it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "refhost/host.h"

namespace vadozadi::refhost {

// Rounded to nearest, NaN to 0, saturating at the ends of the range.
inline Fixed ToFixed(double value) {
  if (std::isnan(value)) return 0;
  const double scaled = std::round(value * 65536.0);
  if (scaled >= 2147483647.0) return std::numeric_limits<Fixed>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<Fixed>::min();
  return static_cast<Fixed>(scaled);
}

inline double FromFixed(Fixed value) { return static_cast<double>(value) / 65536.0; }

// "'PF World Suite' v2", as the audit names a suite.
inline std::string SuiteKey(const std::string& name, std::int32_t version) {
  return "'" + name + "' v" + std::to_string(version);
}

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

// Fills the callback blocks and suite tables that the host hands the module.
void ConnectCallbacks(Host::State& state);
// Calls the module's MainEntry with this host's blocks, its callbacks bound to this host for the
// call; an exception that leaves MainEntry is a breach and answers kErrInternal.
ErrorCode CallMainEntry(Host::State& state, Command command, Image* output);

}  // namespace vadozadi::refhost
