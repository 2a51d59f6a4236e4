// SPDX-License-Identifier: MIT
// The effect's parameters as a frei0r filter shows them: names, types, defaults, text parsing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/parameter_set.h"

namespace vadozadi::frei0r {

// frei0r's own type codes (frei0r.h), repeated so that this header stands without it.
inline constexpr int kTypeDouble = 1;
inline constexpr int kTypePosition = 3;
inline constexpr int kTypeString = 4;

// The filter's parameters in the order the host numbers them: the effect's declaration order
// without "Flow Layer" (a filter has one input, which is also the flow source), then Quality,
// which stands for the host's render quality.
enum FilterParam : int {
  kFilterProperty = 0,
  kFilterSmoothness,
  kFilterSampleA,
  kFilterSampleB,
  kFilterPhase,
  kFilterColorLoop,
  kFilterQuality,
  kFilterParamCount,
};

// The largest whole magnitude a Fixed holds (its limit is 32767.99998 either way): values
// handed to the effect as Fixed, degrees or pixels, stay within it.
inline constexpr double kFixedLimit = 32767.0;

inline constexpr char kQualityHighText[] = "high";
inline constexpr char kQualityLowText[] = "low";
inline constexpr char kQualityChoices[] = "high|low";

// The effect's own table row for a parameter index.
constexpr const ParamSpec& EffectParam(std::int32_t index) {
  for (const ParamSpec& param : kParamTable) {
    if (param.index == index) return param;
  }
  return kParamTable.front();  // unreachable for the indices used below
}

struct FilterParamInfo {
  const char* name;
  int type;
  const char* explanation;
  std::int32_t effect_index;  // -1: not one of the effect's parameters
};

inline constexpr std::array<FilterParamInfo, kFilterParamCount> kFilterParams{{
    {EffectParam(kParamProperty).name, kTypeString,
     "What the shape follows: Red, Green, Blue, Alpha, Luminance, Lightness, Hue or Saturation",
     kParamProperty},
    {EffectParam(kParamSmoothness).name, kTypeDouble,
     "Blur radius of the shape in pixels, 0 to 511 (not 0 to 1)", kParamSmoothness},
    {EffectParam(kParamSampleA).name, kTypePosition,
     "Start of the colour sampling line, as a fraction of the frame's width and height",
     kParamSampleA},
    {EffectParam(kParamSampleB).name, kTypePosition,
     "End of the colour sampling line, as a fraction of the frame's width and height",
     kParamSampleB},
    {EffectParam(kParamPhase).name, kTypeDouble,
     "Cyclic shift of the colour ramp in degrees (360 is one turn; not 0 to 1)", kParamPhase},
    {EffectParam(kParamColorLoop).name, kTypeString,
     "Direction of the colour ramp: AB, BA, ABA or BAB", kParamColorLoop},
    {"Quality", kTypeString,
     "high blends neighbouring ramp colours, low takes the colour at or below", -1},
}};

// One frame's parameter values in the filter's units.
struct FilterSettings {
  std::int32_t property;          // popup value, counting from 1
  double smoothness;              // pixels
  double sample_a_x, sample_a_y;  // fractions of the frame's width and height
  double sample_b_x, sample_b_y;
  double phase;             // degrees
  std::int32_t color_loop;  // popup value, counting from 1
  bool high_quality;
};

// The effect's defaults: its points' percentages become fractions.
FilterSettings DefaultSettings();

// The popup value (counting from 1) of an entry given by name, in any letter case, or by its
// number; nothing for any other text.
std::optional<std::int32_t> ParsePopupEntry(std::string_view choices, std::string_view text);
// The name of entry `value` (counting from 1); empty when there is none.
std::string_view PopupEntryName(std::string_view choices, std::int32_t value);

// Host values made safe for the effect: a value that is not a number leaves the current one,
// anything else is limited to what the effect's parameter accepts.
double LimitSmoothness(double value, double current);
double LimitPhase(double value, double current);
double LimitPosition(double value, double current);

}  // namespace vadozadi::frei0r
