// SPDX-License-Identifier: MIT
// The page's settings to and from the command line's parameter texts.
#include "tools/preview/preview_settings.h"

#include <charconv>
#include <cmath>

#include "hostapi/parameter_set.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace vadozadi::tools {

namespace {

// Converts preview settings both ways: DefaultSettings fills a PreviewSettings from the declared
// parameters, ApplyValues overwrites its fields from name and text pairs, and ParamArguments turns
// the struct back into such pairs. Defaults and output match parameters by index, incoming text by
// name. Points are held in pixels of the full-size input and popups as entry numbers from 1. None
// of these functions touches the frame number, and quality is read by ApplyValues but not written
// by ParamArguments.
const refhost::ParamInfo* Find(const std::vector<refhost::ParamInfo>& params, std::int32_t index) {
  for (const refhost::ParamInfo& p : params) {
    if (p.index == index) return &p;
  }
  return nullptr;
}

}  // namespace

std::string ShortestNumber(double value) {
  if (value == 0) return "0";  // no "-0"
  // The longest shortest-form double has 24 characters, such as "-2.2250738585072014e-308", so the
  // conversion cannot run out of room. to_chars writes no terminator, which is why the string is
  // built from the pointer range.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

PreviewSettings DefaultSettings(const std::vector<refhost::ParamInfo>& params, std::int32_t width,
                                std::int32_t height) {
  PreviewSettings s;
  for (const refhost::ParamInfo& p : params) {
    switch (p.index) {
      case kParamProperty:
        s.property = static_cast<std::int32_t>(p.default_x);
        break;
      case kParamSmoothness:
        s.smoothness = p.default_x;
        break;
      case kParamSampleA:
        // Point defaults are percentages of the input's size: 25 on a width of 1920 gives 25 *
        // 1920 / 100 = 480 pixels.
        s.sample_a_x = p.default_x * width / 100.0;
        s.sample_a_y = p.default_y * height / 100.0;
        break;
      case kParamSampleB:
        s.sample_b_x = p.default_x * width / 100.0;
        s.sample_b_y = p.default_y * height / 100.0;
        break;
      case kParamPhase:
        s.phase = p.default_x;
        break;
      case kParamColorLoop:
        s.color_loop = static_cast<std::int32_t>(p.default_x);
        break;
      default:
        break;
    }
  }
  return s;
}

void ApplyValues(PreviewSettings& settings, const std::vector<refhost::ParamInfo>& params,
                 const std::vector<ParamArgument>& values, std::int32_t width,
                 std::int32_t height) {
  // Values apply in order, so the last one given for a name wins. A throw leaves the earlier ones
  // already written to the settings.
  for (const ParamArgument& v : values) {
    // Quality is a render setting with no ParamInfo behind it, so it is taken before the lookup;
    // its value may be in any case.
    if (v.name == "quality") {
      const std::string q = Lower(v.value);
      if (q != "high" && q != "low") {
        throw UsageError("quality is high or low, not '" + v.value + "'");
      }
      settings.quality = q == "high" ? kQualityHigh : kQualityLow;
      continue;
    }
    const refhost::ParamInfo* info = nullptr;
    for (const refhost::ParamInfo& p : params) {
      // Names must match exactly, including case. The input layer's index is excluded, so that
      // layer cannot be set by name.
      if (p.index > kParamInputLayer && p.name == v.name) info = &p;
    }
    if (info == nullptr || info->type == kParamLayer) {
      throw UsageError("the preview sets no parameter '" + v.name + "'");
    }
    // One value: last_time 0 makes a ramp a UsageError.
    const auto keys = ParseParamValue(*info, v.value, width, height, 0);
    if (keys.size() != 1) throw UsageError("the preview takes one value of '" + v.name + "'");
    const refhost::Value value = keys.front().value;
    switch (info->index) {
      case kParamProperty:
        settings.property = static_cast<std::int32_t>(value.x);
        break;
      case kParamSmoothness:
        settings.smoothness = value.x;
        break;
      case kParamSampleA:
        settings.sample_a_x = value.x;
        settings.sample_a_y = value.y;
        break;
      case kParamSampleB:
        settings.sample_b_x = value.x;
        settings.sample_b_y = value.y;
        break;
      case kParamPhase:
        settings.phase = value.x;
        break;
      case kParamColorLoop:
        settings.color_loop = static_cast<std::int32_t>(value.x);
        break;
      default:
        throw UsageError("the preview sets no parameter '" + v.name + "'");
    }
  }
}

std::vector<ParamArgument> ParamArguments(const PreviewSettings& settings,
                                          const std::vector<refhost::ParamInfo>& params) {
  std::vector<ParamArgument> out;
  auto entry = [](const refhost::ParamInfo& p, std::int32_t value) {
    // Popup values count from 1, so 5 reads choices[4]. A value of 0 wraps to the largest size_t,
    // fails the bounds test and is written as the number "0".
    const auto i = static_cast<std::size_t>(value - 1);
    return i < p.choices.size() ? p.choices[i] : std::to_string(value);
  };
  auto point = [](double x, double y) { return ShortestNumber(x) + "," + ShortestNumber(y); };
  // Entries come out in index order, whatever the order of params; an index that is not declared
  // adds nothing.
  for (std::int32_t index = kParamProperty; index < kParamCount; ++index) {
    const refhost::ParamInfo* p = Find(params, index);
    if (p == nullptr) continue;
    switch (index) {
      case kParamProperty:
        out.push_back({p->name, entry(*p, settings.property)});
        break;
      case kParamSmoothness:
        out.push_back({p->name, ShortestNumber(settings.smoothness)});
        break;
      case kParamSampleA:
        out.push_back({p->name, point(settings.sample_a_x, settings.sample_a_y)});
        break;
      case kParamSampleB:
        out.push_back({p->name, point(settings.sample_b_x, settings.sample_b_y)});
        break;
      case kParamPhase:
        out.push_back({p->name, ShortestNumber(settings.phase)});
        break;
      case kParamColorLoop:
        out.push_back({p->name, entry(*p, settings.color_loop)});
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace vadozadi::tools
