// SPDX-License-Identifier: MIT
// One frei0r filter instance: its frame size, its parameter values and its frame rendering.
#include "frei0r/filter_instance.h"

extern "C" {
#include <frei0r.h>
}

#include "frei0r/filter_render.h"

namespace vadozadi::frei0r {

FilterInstance::FilterInstance(std::int32_t width, std::int32_t height)
    : width_(width), height_(height), settings_(DefaultSettings()), effect_(MakeLinkedEffect()) {
  property_text_ = PopupEntryName(kPropertyChoices, settings_.property);
  color_loop_text_ = PopupEntryName(kColorLoopChoices, settings_.color_loop);
  quality_text_ = settings_.high_quality ? kQualityHighText : kQualityLowText;
}

void FilterInstance::SetParam(int index, const void* value) {
  if (value == nullptr) return;
  const auto* number = static_cast<const double*>(value);
  const auto* position = static_cast<const f0r_param_position_t*>(value);
  switch (index) {
    case kFilterSmoothness:
      settings_.smoothness = LimitSmoothness(*number, settings_.smoothness);
      break;
    case kFilterPhase:
      settings_.phase = LimitPhase(*number, settings_.phase);
      break;
    case kFilterSampleA:
      settings_.sample_a_x = LimitPosition(position->x, settings_.sample_a_x);
      settings_.sample_a_y = LimitPosition(position->y, settings_.sample_a_y);
      break;
    case kFilterSampleB:
      settings_.sample_b_x = LimitPosition(position->x, settings_.sample_b_x);
      settings_.sample_b_y = LimitPosition(position->y, settings_.sample_b_y);
      break;
    case kFilterProperty:
    case kFilterColorLoop:
    case kFilterQuality:
      SetText(index, *static_cast<const char* const*>(value));
      break;
    default:
      break;
  }
}

void FilterInstance::SetText(int index, const char* text) {
  const std::string_view given = text != nullptr ? std::string_view(text) : std::string_view();
  const FilterSettings defaults = DefaultSettings();
  switch (index) {
    case kFilterProperty:
      settings_.property = ParsePopupEntry(kPropertyChoices, given).value_or(defaults.property);
      property_text_ = PopupEntryName(kPropertyChoices, settings_.property);
      break;
    case kFilterColorLoop:
      settings_.color_loop =
          ParsePopupEntry(kColorLoopChoices, given).value_or(defaults.color_loop);
      color_loop_text_ = PopupEntryName(kColorLoopChoices, settings_.color_loop);
      break;
    case kFilterQuality: {
      const auto entry = ParsePopupEntry(kQualityChoices, given);
      settings_.high_quality = entry ? *entry == 1 : defaults.high_quality;
      quality_text_ = settings_.high_quality ? kQualityHighText : kQualityLowText;
      break;
    }
    default:
      break;
  }
}

void FilterInstance::GetParam(int index, void* value) {
  if (value == nullptr) return;
  auto* number = static_cast<double*>(value);
  auto* position = static_cast<f0r_param_position_t*>(value);
  auto* text = static_cast<char**>(value);
  switch (index) {
    case kFilterProperty:
      *text = property_text_.data();
      break;
    case kFilterSmoothness:
      *number = settings_.smoothness;
      break;
    case kFilterSampleA:
      *position = {settings_.sample_a_x, settings_.sample_a_y};
      break;
    case kFilterSampleB:
      *position = {settings_.sample_b_x, settings_.sample_b_y};
      break;
    case kFilterPhase:
      *number = settings_.phase;
      break;
    case kFilterColorLoop:
      *text = color_loop_text_.data();
      break;
    case kFilterQuality:
      *text = quality_text_.data();
      break;
    default:
      break;
  }
}

void FilterInstance::Update(const std::uint32_t* in_frame, std::uint32_t* out_frame) const {
  if (in_frame == nullptr || out_frame == nullptr) return;
  RenderFilterFrame(effect_, settings_, width_, height_,
                    reinterpret_cast<const std::uint8_t*>(in_frame),
                    reinterpret_cast<std::uint8_t*>(out_frame));
}

}  // namespace vadozadi::frei0r
