// SPDX-License-Identifier: MIT
// The reference host: drives a module through its commands and serves every host callback,
// strictly, with an audit after each command, fault injection and observations. Each rule has
// its own file: parameters.h, audit.h, faults.h, observations.h, pixel_iteration.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/audit.h"
#include "refhost/errors.h"
#include "refhost/faults.h"
#include "refhost/host_ops.h"
#include "refhost/host_options.h"
#include "refhost/image.h"
#include "refhost/module.h"
#include "refhost/observations.h"
#include "refhost/parameters.h"

namespace vadozadi::refhost {

struct HostState;

struct CommandResult {
  Command command = kCmdAbout;
  ErrorCode code = kErrNone;  // what MainEntry returned
  Audit audit;
  bool ok() const { return code == kErrNone && audit.clean(); }
};

// ---------------------------------------------------------------------------------------
// The host

class Host {
 public:
  explicit Host(std::shared_ptr<const Module> module, HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const Module& module() const;
  const HostOptions& options() const;
  // From now on the iteration runs on a pool of the host's own with this many threads.
  void SetThreads(std::int32_t threads);

  // --- commands; each ends with the audit, whose breaches the result carries -------------
  CommandResult About();
  CommandResult GlobalSetup();
  CommandResult ParamsSetup();
  // Global Setup then Params Setup: the first result that is not ok, else the last.
  CommandResult Setup();
  // Renders one frame of input into output (allocated by the caller, any size; the depth of
  // output is the render's depth, and input and layer images of another depth are converted
  // to it first). The parameters are read at settings.time.
  CommandResult Render(const OwnedImage& input, OwnedImage& output,
                       const RenderSettings& settings = {});
  // Any selector, with no images: for the commands that do nothing.
  CommandResult Send(std::int32_t command);

  // --- what the module reported --------------------------------------------------------
  const std::string& about_text() const;  // the message buffer after About
  std::uint32_t version() const;          // after Global Setup
  std::int32_t out_flags() const;
  std::int32_t out_flags2() const;
  std::int32_t num_params() const;  // the module's parameter count after Params Setup

  // --- parameters (after Params Setup) -------------------------------------------------
  const std::vector<ParamInfo>& params() const;
  // By exact name, then case-insensitively; throws HostError listing the valid names.
  const ParamInfo& Param(std::string_view name) const;
  const ParamInfo& Param(std::int32_t index) const;
  void SetValue(std::int32_t index, Value value);
  void SetValue(std::string_view name, Value value);
  // Linear between keys, constant before the first and after the last; popups hold each key's
  // value until the next key. Keys need not be sorted.
  void SetKeyframes(std::int32_t index, std::vector<Keyframe> keys);
  void SetLayer(std::int32_t index, LayerSource layer);
  void SetLayer(std::string_view name, LayerSource layer);
  // Back to the declared defaults (layers to their declared default).
  void ResetValues();
  // The value at a time in seconds, as the host will deliver it at check-out (points before
  // conversion to Fixed, in pixels of a layer of the given size).
  Value ValueAt(std::int32_t index, double time, std::int32_t layer_width,
                std::int32_t layer_height) const;

  // --- faults --------------------------------------------------------------------------
  void AddFault(const Fault& fault);
  // Acquisition of this suite name and version fails with the code (0 version: every version).
  void RefuseSuite(std::string name, std::int32_t version = 0, ErrorCode code = kErrUnknownSuite);
  void SetUserAbort(UserAbort abort);
  void ClearFaults();

  // --- observations of the last command -------------------------------------------------
  const Observations& observations() const;
  const Audit& last_audit() const;

  // The effect reference this host hands to the module.
  EffectRef effect_ref() const;

 private:
  std::unique_ptr<HostState> state_;
};

}  // namespace vadozadi::refhost
