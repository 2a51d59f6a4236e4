// SPDX-License-Identifier: MIT
// The effect's seven parameters: one table that Params Setup declares and tools can print.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hostapi/host_interface.h"

namespace vadozadi {

// Indices in the host's parameter array; each declared parameter's id equals its index.
inline constexpr std::int32_t kParamInputLayer = 0;
inline constexpr std::int32_t kParamFlowLayer = 1;
inline constexpr std::int32_t kParamProperty = 2;
inline constexpr std::int32_t kParamSmoothness = 3;
inline constexpr std::int32_t kParamSampleA = 4;
inline constexpr std::int32_t kParamSampleB = 5;
inline constexpr std::int32_t kParamPhase = 6;
inline constexpr std::int32_t kParamColorLoop = 7;
// The input layer and the seven declared parameters.
inline constexpr std::int32_t kParamCount = 8;

inline constexpr char kPropertyChoices[] =
    "Red|Green|Blue|Alpha|Luminance|Lightness|Hue|Saturation";
inline constexpr char kColorLoopChoices[] = "AB|BA|ABA|BAB";

// One declared parameter. Numbers are in the parameter's own units (pixels, percent, degrees,
// popup entries counted from 1) and convert exactly to Fixed where the record holds Fixed.
// Fields a row does not name are zero.
struct ParamSpec {
  std::int32_t index = 0;
  ParamType type = kParamLayer;
  const char* name = nullptr;
  double default_value = 0;  // layer: -1; popup: entry; point: x percent of the layer's width
  double default_y = 0;      // point: y percent of the layer's height
  double valid_min = 0, valid_max = 0;
  double slider_min = 0, slider_max = 0;
  std::int16_t precision = 0;
  std::int16_t num_choices = 0;
  const char* choices = nullptr;  // popup entries separated by '|'
};

inline constexpr std::array<ParamSpec, 7> kParamTable{{
    {.index = kParamFlowLayer, .type = kParamLayer, .name = "Flow Layer", .default_value = -1.0},
    {.index = kParamProperty,
     .type = kParamPopup,
     .name = "Property",
     .default_value = 5,
     .num_choices = 8,
     .choices = kPropertyChoices},
    {.index = kParamSmoothness,
     .type = kParamSlider,
     .name = "Smoothness",
     .default_value = 4.0,
     .valid_min = 0,
     .valid_max = 511.0,
     .slider_min = 0,
     .slider_max = 50.0,
     .precision = 1},
    {.index = kParamSampleA,
     .type = kParamPoint,
     .name = "Sample A",
     .default_value = 25.0,
     .default_y = 25.0},
    {.index = kParamSampleB,
     .type = kParamPoint,
     .name = "Sample B",
     .default_value = 75.0,
     .default_y = 75.0},
    {.index = kParamPhase, .type = kParamAngle, .name = "Phase", .default_value = 0},
    {.index = kParamColorLoop,
     .type = kParamPopup,
     .name = "Color Loop",
     .default_value = 1,
     .num_choices = 4,
     .choices = kColorLoopChoices},
}};

// The table's row of a declared parameter, kParamFlowLayer to kParamColorLoop: the rows are in
// index order from 1.
constexpr const ParamSpec& ParamSpecAt(std::int32_t index) {
  return kParamTable[static_cast<std::size_t>(index - 1)];
}
static_assert([] {
  for (std::size_t i = 0; i < kParamTable.size(); ++i) {
    if (kParamTable[i].index != static_cast<std::int32_t>(i + 1)) return false;
  }
  return kParamTable.size() + 1 == static_cast<std::size_t>(kParamCount);
}());

// The host's definition record for one row, every field the row does not name zero.
ParamDef MakeParamDef(const ParamSpec& spec);

// Declares the seven parameters in table order; the first refusal is returned unchanged and
// leaves the parameter count alone.
ErrorCode AddParameterSet(const InputData& in_data, OutputData& out_data);

}  // namespace vadozadi
