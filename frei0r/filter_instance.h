// SPDX-License-Identifier: MIT
// One frei0r filter instance: its frame size, its parameter values, its lines to the user and
// its frame rendering.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "frei0r/filter_messages.h"
#include "frei0r/filter_parameters.h"
#include "frei0r/filter_render.h"

namespace vadozadi::frei0r {

// What an instance is made with besides its size; the defaults are a host's, tests replace
// them.
struct InstanceOptions {
  MessageSink messages;                // standard error when empty
  HostOptionsAdjustment host_options;  // the reference host's options (a thread pool), in tests
  HostPreparation prepare;             // faults for the reference host, in tests
  // The running libavfilter's version; LoadedAvfilterVersion() when empty.
  std::function<std::optional<unsigned>()> avfilter_version;
};

class FilterInstance {
 public:
  FilterInstance(std::int32_t width, std::int32_t height, const InstanceOptions& options = {});

  // frei0r's value pointers: double* or char** for strings. A value that the filter cannot use
  // gives the parameter's default and one line to the user; an index out of range does
  // nothing.
  void SetParam(int index, const void* value);
  // Strings are handed out as pointers to this instance's own copies.
  void GetParam(int index, void* value);

  const FilterSettings& settings() const { return settings_; }

  // Renders one frame; on failure the frame passes through unchanged and the user is told.
  void Update(const std::uint32_t* in_frame, std::uint32_t* out_frame) noexcept;

 private:
  void SetText(FilterParam param, const char* text);
  void SetNumber(FilterParam param, double value);

  std::int32_t width_;
  std::int32_t height_;
  MessageLog messages_;
  FilterSettings settings_;
  // What f0r_get_param_value hands out for the three string parameters.
  std::string property_text_;
  std::string color_loop_text_;
  std::string quality_text_;
  FrameRenderer renderer_;
};

// The user's line for a failed render: "vadozadi: a frame failed to render (out of memory,
// error 4) ...".
std::string RenderFailureLine(ErrorCode code);

}  // namespace vadozadi::frei0r
