// SPDX-License-Identifier: MIT
// The effect's parameters as a frei0r filter shows them: defaults, popup texts, value limits.
#include "frei0r/filter_parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vadozadi::frei0r {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

std::int32_t CountEntries(std::string_view choices) {
  return static_cast<std::int32_t>(std::count(choices.begin(), choices.end(), '|')) + 1;
}

}  // namespace

FilterSettings DefaultSettings() {
  const ParamSpec& a = EffectParam(kParamSampleA);
  const ParamSpec& b = EffectParam(kParamSampleB);
  return FilterSettings{
      .property = static_cast<std::int32_t>(EffectParam(kParamProperty).default_value),
      .smoothness = EffectParam(kParamSmoothness).default_value,
      .sample_a_x = a.default_value / 100.0,
      .sample_a_y = a.default_y / 100.0,
      .sample_b_x = b.default_value / 100.0,
      .sample_b_y = b.default_y / 100.0,
      .phase = EffectParam(kParamPhase).default_value,
      .color_loop = static_cast<std::int32_t>(EffectParam(kParamColorLoop).default_value),
      .high_quality = true,
  };
}

std::optional<std::int32_t> ParsePopupEntry(std::string_view choices, std::string_view text) {
  std::int32_t number = 0;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, number);
  if (!text.empty() && error == std::errc() && ptr == end) {
    if (number >= 1 && number <= CountEntries(choices)) return number;
    return std::nullopt;
  }
  for (std::int32_t value = 1; value <= CountEntries(choices); ++value) {
    if (SameIgnoringCase(PopupEntryName(choices, value), text)) return value;
  }
  return std::nullopt;
}

std::string_view PopupEntryName(std::string_view choices, std::int32_t value) {
  for (std::int32_t at = 1; value >= 1; ++at) {
    std::size_t bar = choices.find('|');
    if (at == value) return choices.substr(0, bar);
    if (bar == std::string_view::npos) break;
    choices.remove_prefix(bar + 1);
  }
  return {};
}

double LimitSmoothness(double value, double current) {
  if (std::isnan(value)) return current;
  const ParamSpec& smoothness = EffectParam(kParamSmoothness);
  return std::clamp(value, smoothness.valid_min, smoothness.valid_max);
}

double LimitPhase(double value, double current) {
  if (std::isnan(value)) return current;
  return std::clamp(value, -kFixedLimit, kFixedLimit);
}

double LimitPosition(double value, double current) {
  if (!std::isfinite(value)) return current;
  return value;
}

}  // namespace vadozadi::frei0r
