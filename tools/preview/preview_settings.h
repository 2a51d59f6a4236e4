// SPDX-License-Identifier: MIT
// The page's settings: one value per parameter, read from and written as the command line's
// own text ("Sample A=120,80", "Phase=-90"), so the page, the shown command and a render
// agree by construction.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "refhost/host.h"
#include "tools/param_values.h"

namespace vadozadi::tools {

struct PreviewSettings {
  std::int32_t property = 5;              // popup entry, from 1
  double smoothness = 4;                  // pixels
  double sample_a_x = 0, sample_a_y = 0;  // pixels of the full-size input
  double sample_b_x = 0, sample_b_y = 0;
  double phase = 0;             // degrees
  std::int32_t color_loop = 1;  // popup entry, from 1
  std::int32_t quality = kQualityHigh;
  std::int64_t frame = 0;  // of the clip, from 0
};

// The parameters' defaults for an input of width x height (points at their percentages).
PreviewSettings DefaultSettings(const std::vector<refhost::ParamInfo>& params, std::int32_t width,
                                std::int32_t height);

// Sets the parameters named in `values` (name -> the command line's text for it) through
// ParseParamValue, the command line's own parser; a name the effect does not declare, a layer
// parameter or a ramp is a UsageError. "quality" takes high or low.
void ApplyValues(PreviewSettings& settings, const std::vector<refhost::ParamInfo>& params,
                 const std::vector<ParamArgument>& values, std::int32_t width, std::int32_t height);

// The settings as the command line's -p arguments, in the effect's declaration order.
std::vector<ParamArgument> ParamArguments(const PreviewSettings& settings,
                                          const std::vector<refhost::ParamInfo>& params);

// The shortest text that reads back as the same double ("0.1", "4", "0.031311154598825834").
std::string ShortestNumber(double value);

}  // namespace vadozadi::tools
