// SPDX-License-Identifier: MIT
// One frei0r filter instance: its frame size, its parameter values and its frame rendering.
#include "frei0r/filter_instance.h"

#include "frei0r/padded_rows.h"

namespace vadozadi::frei0r {

// Keeps one filter's settings between the host's calls and renders each frame with them. SetParam
// sends a value to SetText or SetNumber by its declared type; both store a checked value, so
// Update can hand the settings to the renderer as they stand. GetParam reads back from the same
// settings and from three strings that mirror them, which have to be refreshed whenever their
// setting changes. Complaints and failures go through one message log, at most once per topic.
std::string RenderFailureLine(ErrorCode code) {
  std::string cause = code == kErrOutOfMemory ? "out of memory"
                      : code == kErrInternal  ? "internal error"
                                              : "host error";
  return "vadozadi: a frame failed to render (" + cause + ", error " + std::to_string(code) +
         ") and passes through unchanged; later failures of this filter are not reported";
}

// A failed host setup does not throw here: the renderer keeps its code and returns it for each
// frame. The three texts are filled at once, so GetParam gives the defaults before the first
// SetParam.
FilterInstance::FilterInstance(std::int32_t width, std::int32_t height,
                               const InstanceOptions& options)
    : width_(width),
      height_(height),
      messages_(options.messages),
      settings_(DefaultSettings()),
      renderer_(width, height, options.host_options, options.prepare) {
  property_text_ = PopupEntryName(kPropertyChoices, settings_.property);
  color_loop_text_ = PopupEntryName(kColorLoopChoices, settings_.color_loop);
  quality_text_ = settings_.high_quality ? kQualityHighText : kQualityLowText;
  const std::optional<unsigned> avfilter =
      options.avfilter_version ? options.avfilter_version() : LoadedAvfilterVersion();
  if (const auto warning = PaddedRowsWarning(avfilter, width, height)) {
    messages_.Tell(kTopicPaddedRows, *warning);
  }
}

void FilterInstance::SetParam(int index, const void* value) {
  if (value == nullptr || index < 0 || index >= kFilterParamCount) return;
  const auto param = static_cast<FilterParam>(index);
  if (kFilterParams[param].type == kTypeString) {
    // For a string, value points to the host's char pointer. That inner pointer may be null;
    // CheckText reads it as empty text.
    SetText(param, *static_cast<const char* const*>(value));
  } else {
    SetNumber(param, *static_cast<const double*>(value));
  }
}

void FilterInstance::SetNumber(FilterParam param, double value) {
  // Horizontal fractions are measured against the width, the rest against the height; CheckNumber
  // uses the side for points alone.
  const bool across = param == kFilterSampleAX || param == kFilterSampleBX;
  const Checked<double> checked = CheckNumber(param, value, across ? width_ : height_);
  // The parameter's number is the topic, so a second bad value for it is replaced without a line.
  if (checked.complaint) messages_.Tell(param, *checked.complaint);
  NumberOf(settings_, param) = checked.value;
}

void FilterInstance::SetText(FilterParam param, const char* text) {
  const Checked<std::int32_t> checked = CheckText(param, text);
  if (checked.complaint) messages_.Tell(param, *checked.complaint);
  switch (param) {
    case kFilterProperty:
      settings_.property = checked.value;
      // Stored from the entry, not from the host's text, so a number or another letter case reads
      // back as the entry's name. The assignment may invalidate a pointer that GetParam handed out
      // earlier.
      property_text_ = PopupEntryName(kPropertyChoices, settings_.property);
      break;
    case kFilterColorLoop:
      settings_.color_loop = checked.value;
      color_loop_text_ = PopupEntryName(kColorLoopChoices, settings_.color_loop);
      break;
    case kFilterQuality:
      settings_.high_quality = checked.value == 1;
      quality_text_ = settings_.high_quality ? kQualityHighText : kQualityLowText;
      break;
    default:
      break;
  }
}

void FilterInstance::GetParam(int index, void* value) {
  if (value == nullptr || index < 0 || index >= kFilterParamCount) return;
  const auto param = static_cast<FilterParam>(index);
  auto* text = static_cast<char**>(value);
  switch (param) {
    case kFilterProperty:
      *text = property_text_.data();
      break;
    case kFilterColorLoop:
      *text = color_loop_text_.data();
      break;
    case kFilterQuality:
      *text = quality_text_.data();
      break;
    // The seven number parameters; for them value is a double* and text goes unused.
    default:
      *static_cast<double*>(value) = NumberOf(settings_, param);
      break;
  }
}

void FilterInstance::Update(const std::uint32_t* in_frame, std::uint32_t* out_frame) noexcept {
  if (in_frame == nullptr || out_frame == nullptr) return;
  const ErrorCode code =
      renderer_.Render(settings_, reinterpret_cast<const std::uint8_t*>(in_frame),
                       reinterpret_cast<std::uint8_t*>(out_frame));
  if (code != kErrNone) {
    // Building the line can throw before Tell is entered, and an exception leaving this noexcept
    // function would end the process.
    try {
      messages_.Tell(kTopicRenderFailed, RenderFailureLine(code));
    } catch (...) {
      // No memory for the line: the frame has passed through all the same.
    }
  }
}

}  // namespace vadozadi::frei0r
