// SPDX-License-Identifier: MIT
// The effect's seven parameters: one table that Params Setup declares and tools can print.
#pragma once

#include <array>
#include <cstdint>

#include "host/host_interface.h"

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
struct ParamSpec {
  std::int32_t index;
  ParamType type;
  const char* name;
  double default_value;  // layer: -1; popup: entry; point: x percent of the layer's width
  double default_y;      // point: y percent of the layer's height
  double valid_min, valid_max;
  double slider_min, slider_max;
  std::int16_t precision;
  std::int16_t num_choices;
  const char* choices;  // popup entries separated by '|'
};

inline constexpr std::array<ParamSpec, 7> kParamTable{{
    {kParamFlowLayer, kParamLayer, "Flow Layer", -1.0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    {kParamProperty, kParamPopup, "Property", 5, 0, 0, 0, 0, 0, 0, 8, kPropertyChoices},
    {kParamSmoothness, kParamSlider, "Smoothness", 4.0, 0, 0, 511.0, 0, 50.0, 1, 0, nullptr},
    {kParamSampleA, kParamPoint, "Sample A", 25.0, 25.0, 0, 0, 0, 0, 0, 0, nullptr},
    {kParamSampleB, kParamPoint, "Sample B", 75.0, 75.0, 0, 0, 0, 0, 0, 0, nullptr},
    {kParamPhase, kParamAngle, "Phase", 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    {kParamColorLoop, kParamPopup, "Color Loop", 1, 0, 0, 0, 0, 0, 0, 4, kColorLoopChoices},
}};

// The host's definition record for one row, every field the row does not name zero.
ParamDef MakeParamDef(const ParamSpec& spec);

// Declares the seven parameters in table order; the first refusal is returned unchanged and
// leaves the parameter count alone.
ErrorCode AddParameterSet(const InputData& in_data, OutputData& out_data);

}  // namespace vadozadi
