// SPDX-License-Identifier: MIT
// The effect's parameters as a frei0r filter shows them: defaults, scales, popup texts, checks.
#include "frei0r/filter_parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "hostapi/popup_choices.h"
#include "refhost/text.h"

namespace vadozadi::frei0r {

namespace {

// Shortest text that reads back as the same double, so a message shows what to type.
std::string NumberText(double value) {
  // The shortest form of a double takes at most 24 characters. to_chars writes no terminating
  // zero, hence the string built from the range.
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

// NumberOf needs a modifiable object, so the defaults go into a local first.
double DefaultNumber(FilterParam param) {
  FilterSettings defaults = DefaultSettings();
  return NumberOf(defaults, param);
}

}  // namespace

// Divides the effect's own units down to the host's scales, the reverse of SmoothnessPixels and
// PhaseDegrees: 4 pixels become 4 / 511, about 0.0078, and 0 degrees become (0 + 360) / 720 = 0.5.
// High quality has to agree with the fallback entry 1 in CheckText.
FilterSettings DefaultSettings() {
  const ParamSpec& a = ParamSpecAt(kParamSampleA);
  const ParamSpec& b = ParamSpecAt(kParamSampleB);
  return FilterSettings{
      .property = static_cast<std::int32_t>(ParamSpecAt(kParamProperty).default_value),
      .smoothness = ParamSpecAt(kParamSmoothness).default_value / kSmoothnessScale,
      .sample_a_x = a.default_value / 100.0,
      .sample_a_y = a.default_y / 100.0,
      .sample_b_x = b.default_value / 100.0,
      .sample_b_y = b.default_y / 100.0,
      .phase = (ParamSpecAt(kParamPhase).default_value - kPhaseOffset) / kPhaseScale,
      .color_loop = static_cast<std::int32_t>(ParamSpecAt(kParamColorLoop).default_value),
      .high_quality = true,
      .phase_degrees = 0.0,
  };
}

// The reference is into settings itself: SetNumber writes through it, and it lives only as long as
// that object. A new number parameter needs its own case here, or its values land in smoothness.
double& NumberOf(FilterSettings& settings, FilterParam param) {
  switch (param) {
    case kFilterSampleAX:
      return settings.sample_a_x;
    case kFilterSampleAY:
      return settings.sample_a_y;
    case kFilterSampleBX:
      return settings.sample_b_x;
    case kFilterSampleBY:
      return settings.sample_b_y;
    case kFilterPhase:
      return settings.phase;
    case kFilterPhaseDegrees:
      return settings.phase_degrees;
    default:
      return settings.smoothness;
  }
}

double SmoothnessPixels(double smoothness) { return smoothness * kSmoothnessScale; }

// 0.5 gives 0 degrees, 0.75 gives 180.
double PhaseDegrees(double phase) { return phase * kPhaseScale + kPhaseOffset; }

// Phase 0.75 with 90 Phase Degrees gives 270. With both at their limits the sum is 360 + 32400 =
// 32760 either way, still within 32768.
double EffectPhase(const FilterSettings& settings) {
  return PhaseDegrees(settings.phase) + settings.phase_degrees;
}

std::optional<std::int32_t> ParsePopupEntry(std::string_view choices, std::string_view text) {
  return refhost::MatchPopupEntry(PopupEntries(choices), text);
}

std::string_view PopupEntryName(std::string_view choices, std::int32_t value) {
  return PopupEntry(choices, value);
}

Checked<std::int32_t> CheckText(FilterParam param, const char* text) {
  // A string_view must not be built from a null pointer, so null becomes empty text. The view
  // borrows the host's characters; only the complaint copies them.
  const std::string_view given = text != nullptr ? std::string_view(text) : std::string_view();
  // Quality's list and entry 1, high, stand for any parameter but the two tested below.
  std::string_view choices = kQualityChoices;
  std::int32_t fallback = 1;
  if (param == kFilterProperty) {
    choices = kPropertyChoices;
    fallback = static_cast<std::int32_t>(ParamSpecAt(kParamProperty).default_value);
  } else if (param == kFilterColorLoop) {
    choices = kColorLoopChoices;
    fallback = static_cast<std::int32_t>(ParamSpecAt(kParamColorLoop).default_value);
  }
  if (const auto entry = ParsePopupEntry(choices, given)) return {*entry, std::nullopt};
  return {fallback, "vadozadi: unknown " + std::string(kFilterParams[param].name) + " '" +
                        std::string(given) + "'; using " +
                        std::string(PopupEntryName(choices, fallback))};
}

// Returns a usable value in either case; the complaint alone tells whether it was replaced.
Checked<double> CheckNumber(FilterParam param, double value, std::int32_t frame_side) {
  const bool is_point = param == kFilterSampleAX || param == kFilterSampleAY ||
                        param == kFilterSampleBX || param == kFilterSampleBY;
  const bool is_degrees = param == kFilterPhaseDegrees;
  // Every comparison is false for NaN.
  bool fits = value >= 0.0 && value <= 1.0;
  if (is_point) {
    // Points may lie outside the frame: on a side of 1920, -0.5 is -960 pixels and passes, 17 is
    // 32640 and passes, 18 is 34560 and does not.
    fits = std::isfinite(value) && std::abs(value * static_cast<double>(frame_side)) <= kFixedLimit;
  } else if (is_degrees) {
    fits = value >= -kPhaseDegreesLimit && value <= kPhaseDegreesLimit;
  }
  if (fits) return {value, std::nullopt};
  // Phase Degrees 40000, for example, becomes 0 with the line "vadozadi: Phase Degrees 40000 is
  // outside -32400 to 32400; using 0".
  const double fallback = DefaultNumber(param);
  std::string range = "outside 0 to 1";
  if (is_point) {
    range = "beyond the " + NumberText(kFixedLimit) + " pixels a point can reach";
  } else if (is_degrees) {
    range = "outside " + NumberText(-kPhaseDegreesLimit) + " to " + NumberText(kPhaseDegreesLimit);
  }
  return {fallback, "vadozadi: " + std::string(kFilterParams[param].name) + " " +
                        NumberText(value) + " is " + range + "; using " + NumberText(fallback)};
}

}  // namespace vadozadi::frei0r
