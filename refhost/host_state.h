// SPDX-License-Identifier: MIT
// Inside the reference host: the state behind one Host, shared by its commands and callbacks,
// made of the rooms that hold each rule (parameters, audit ledger, faults, observations).
// Private to the library: nothing outside refhost/ includes it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/audit.h"
#include "refhost/faults.h"
#include "refhost/host_options.h"
#include "refhost/image.h"
#include "refhost/iteration_pool.h"
#include "refhost/module.h"
#include "refhost/observations.h"
#include "refhost/parameters.h"

namespace vadozadi::refhost {

struct HostState {
  std::shared_ptr<const Module> module;
  HostOptions options;

  // The blocks and suite tables handed to the module (filled by ConnectCallbacks).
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

  ParamTable params;
  FaultPlan faults;

  // The command in progress and its bookkeeping.
  Command command = kCmdAbout;
  Observations obs;
  Ledger ledger;
  Audit audit;                // of the last command
  std::mutex progress_mutex;  // the iteration reports from several threads
  std::int32_t progress_calls = 0;

  // The render in progress: the images the host recognises as its own, the parameter records,
  // the layers at the render's depth.
  const OwnedImage* input = nullptr;
  std::set<const void*> known_tags;
  std::vector<ParamDef> param_records;
  std::vector<ParamDef*> param_pointers;
  std::vector<std::shared_ptr<const OwnedImage>> render_layers;  // per index
  // The last preview copy of an image layer, made again only when the image or factors change.
  struct PreviewLayer {
    std::shared_ptr<const OwnedImage> source;
    Ratio x{1, 1}, y{1, 1};
    std::shared_ptr<const OwnedImage> image;
  };
  std::vector<PreviewLayer> preview_layers;  // per index
  Depth render_depth = Depth::k8;
  RenderSettings settings{};

  // The iteration's threads: options.pool, or the host's own.
  std::shared_ptr<IterationPool> pool;

  EffectRef ref() { return reinterpret_cast<EffectRef>(this); }
  RenderLayers layers() const { return {input, render_layers}; }

  // Counts the call and answers whether an injected fault applies: the code, or 0.
  ErrorCode Count(HostOp op) {
    const std::int64_t n = ++obs.calls[static_cast<std::size_t>(op)];
    return faults.Injected(op, command, n);
  }

  bool RightRef(EffectRef effect_ref) {
    if (effect_ref == ref()) return true;
    ledger.WrongEffectRef();
    return false;
  }

  const ImageTag* Known(const Image* image) const {
    if (image == nullptr || known_tags.count(image->host_reserved) == 0) return nullptr;
    return static_cast<const ImageTag*>(image->host_reserved);
  }

  // One progress report, from the module or the iteration: observed, answered by any injected
  // fault or the user abort.
  ErrorCode ReportProgress(std::int32_t done, std::int32_t total, bool from_iteration,
                           ErrorCode fault) {
    std::lock_guard<std::mutex> lock(progress_mutex);
    ++progress_calls;
    const ErrorCode answer = faults.ProgressAnswer(progress_calls, fault);
    obs.progress.push_back({done, total, answer, from_iteration});
    if (options.on_progress) options.on_progress(obs.progress.back());
    return answer;
  }

  void BeginCommand(Command cmd) {
    command = cmd;
    obs = Observations{};
    audit = Audit{};
    ledger = Ledger{};
    progress_calls = 0;
  }

  void EndCommand() {
    for (const auto& image : ledger.scratch()) known_tags.erase(image->record().host_reserved);
    audit = ledger.Close();
  }
};

// Seconds of a time in a time scale (0 for a zero scale).
inline double Seconds(std::int32_t time, std::uint32_t scale) {
  return scale == 0 ? 0.0 : static_cast<double>(time) / static_cast<double>(scale);
}

}  // namespace vadozadi::refhost
