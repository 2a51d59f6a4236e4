// SPDX-License-Identifier: MIT
// The effect's parameters as a frei0r filter shows them: names, types, the 0..1 scales of the
// numbers, defaults and the checks that turn a host's value into one the effect accepts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostapi/parameter_set.h"

namespace vadozadi::frei0r {

// The frei0r plug-in's own version, which hosts show and store with projects. Major 2: the
// numbers became 0..1 sliders and the two points four plain numbers; minor 1: Phase Degrees.
inline constexpr int kFilterMajorVersion = 2;
inline constexpr int kFilterMinorVersion = 1;

// frei0r's own type codes (frei0r.h), repeated so that this header stands without it.
inline constexpr int kTypeDouble = 1;
inline constexpr int kTypeString = 4;

// The filter's parameters in the order the host numbers them: the effect's declaration order
// without "Flow Layer" (a filter has one input, which is also the flow source), each point as
// two numbers (MLT hands no position parameters to frei0r filters), then Quality, which stands
// for the host's render quality, and Phase Degrees, a second way to give the phase. It comes
// last so that the positional lists of the first nine (ffmpeg's filter_params) stay valid.
enum FilterParam : int {
  kFilterProperty = 0,
  kFilterSmoothness,
  kFilterSampleAX,
  kFilterSampleAY,
  kFilterSampleBX,
  kFilterSampleBY,
  kFilterPhase,
  kFilterColorLoop,
  kFilterQuality,
  kFilterPhaseDegrees,
  kFilterParamCount,
};

// frei0r numbers run from 0 to 1. Smoothness: value x 511 pixels, the effect's whole range.
// Phase: 0..1 spans -360..+360 degrees, so 0.5 is no shift and every eighth of a turn is a
// multiple of 1/16, which a person types exactly.
inline constexpr double kSmoothnessScale = 511.0;
inline constexpr double kPhaseScale = 720.0;
inline constexpr double kPhaseOffset = -360.0;
// Phase Degrees is added to Phase in degrees, as it is stored: a host that shows a stored number
// times a factor, with no offset (Kdenlive), shows it, stores what is typed and takes negative
// phases. Its limit leaves room for Phase's own turn within the host's +-32768 degrees.
inline constexpr double kPhaseDegreesLimit = 32400.0;

// The largest whole magnitude a Fixed holds (its limit is 32767.99998 either way): the points
// reach the effect as Fixed pixels.
inline constexpr double kFixedLimit = 32767.0;

inline constexpr char kQualityHighText[] = "high";
inline constexpr char kQualityLowText[] = "low";
inline constexpr char kQualityChoices[] = "high|low";

struct FilterParamInfo {
  const char* name;  // GStreamer makes property names of it: lower case, '-' for spaces
  int type;
  const char* explanation;
};

inline constexpr std::array<FilterParamInfo, kFilterParamCount> kFilterParams{{
    {ParamSpecAt(kParamProperty).name, kTypeString,
     "What the shape follows: Red, Green, Blue, Alpha, Luminance, Lightness, Hue or Saturation"},
    {ParamSpecAt(kParamSmoothness).name, kTypeDouble,
     "Blur radius of the shape: 0 to 1 is 0 to 511 pixels (value x 511)"},
    {"Sample A X", kTypeDouble,
     "Start of the colour sampling line across the frame: 0 left edge, 1 right edge"},
    {"Sample A Y", kTypeDouble,
     "Start of the colour sampling line down the frame: 0 top edge, 1 bottom edge"},
    {"Sample B X", kTypeDouble,
     "End of the colour sampling line across the frame: 0 left edge, 1 right edge"},
    {"Sample B Y", kTypeDouble,
     "End of the colour sampling line down the frame: 0 top edge, 1 bottom edge"},
    {ParamSpecAt(kParamPhase).name, kTypeDouble,
     "Cyclic shift of the colour ramp: 0 to 1 is -360 to +360 degrees, 0.5 none"},
    {ParamSpecAt(kParamColorLoop).name, kTypeString,
     "Direction of the colour ramp: AB, BA, ABA or BAB"},
    {"Quality", kTypeString,
     "high blends neighbouring ramp colours, low takes the colour at or below"},
    {"Phase Degrees", kTypeDouble,
     "Cyclic shift of the colour ramp in degrees, added to Phase: -32400 to 32400, 0 none"},
}};

// One frame's parameter values as the host sets them (numbers on frei0r's scales).
struct FilterSettings {
  std::int32_t property;          // popup value, counting from 1
  double smoothness;              // 0..1
  double sample_a_x, sample_a_y;  // fractions of the frame's width and height
  double sample_b_x, sample_b_y;
  double phase;             // 0..1
  std::int32_t color_loop;  // popup value, counting from 1
  bool high_quality;
  double phase_degrees;  // degrees, added to phase's
};

// The effect's defaults on frei0r's scales: 4 pixels, the points' percentages as fractions,
// no phase shift.
FilterSettings DefaultSettings();

// The field of a number parameter (Smoothness for any parameter that is not a number).
double& NumberOf(FilterSettings& settings, FilterParam param);

// The effect's units, as the reference host takes them.
double SmoothnessPixels(double smoothness);
double PhaseDegrees(double phase);
// The phase the effect renders with: Phase's degrees plus Phase Degrees.
double EffectPhase(const FilterSettings& settings);

// The popup value (counting from 1) of an entry given by name, in any letter case, or by its
// number; nothing for any other text.
std::optional<std::int32_t> ParsePopupEntry(std::string_view choices, std::string_view text);
// The name of entry `value` (counting from 1); empty when there is none.
std::string_view PopupEntryName(std::string_view choices, std::int32_t value);

// What a host's value became: the value the filter uses, and when it is not the one given,
// the line to tell the user ("vadozadi: unknown Property 'Luminence'; using Luminance").
template <class T>
struct Checked {
  T value;
  std::optional<std::string> complaint;
};

// Texts of Property, Color Loop and Quality; an unknown text gives the default. Quality's
// value is 1 for high, 2 for low.
Checked<std::int32_t> CheckText(FilterParam param, const char* text);
// Smoothness and Phase take 0..1, Phase Degrees -32400..32400; Sample A and B take any fraction
// whose point, in pixels of a frame `frame_side` wide (or high), a Fixed holds. Anything else
// gives the default.
Checked<double> CheckNumber(FilterParam param, double value, std::int32_t frame_side);

}  // namespace vadozadi::frei0r
