// SPDX-License-Identifier: MIT
// Params Setup: the seven parameter definitions, built from the one table and handed to the host.
#include "hostapi/parameter_set.h"

#include <cstring>

namespace vadozadi {
namespace {

// Every value in the table is a whole or half number, so the product is exact.
Fixed ToFixed(double value) { return static_cast<Fixed>(value * 65536.0); }

}  // namespace

ParamDef MakeParamDef(const ParamSpec& spec) {
  ParamDef def;
  std::memset(&def, 0, sizeof def);
  def.id = spec.index;
  def.param_type = spec.type;
  const std::size_t length = std::strlen(spec.name);
  std::memcpy(def.name, spec.name, length < kParamNameSize ? length : kParamNameSize - 1);
  switch (spec.type) {
    case kParamLayer:
      def.u.layer.dephault = static_cast<std::int32_t>(spec.default_value);
      break;
    case kParamPopup:
      def.u.popup.value = static_cast<std::int32_t>(spec.default_value);
      def.u.popup.num_choices = spec.num_choices;
      def.u.popup.dephault = static_cast<std::int16_t>(spec.default_value);
      def.u.popup.choices = spec.choices;
      break;
    case kParamSlider:
      def.u.slider.value = ToFixed(spec.default_value);
      def.u.slider.valid_min = ToFixed(spec.valid_min);
      def.u.slider.valid_max = ToFixed(spec.valid_max);
      def.u.slider.slider_min = ToFixed(spec.slider_min);
      def.u.slider.slider_max = ToFixed(spec.slider_max);
      def.u.slider.dephault = ToFixed(spec.default_value);
      def.u.slider.precision = spec.precision;
      break;
    case kParamPoint:
      // The host reads a point's default as percent of the layer and its value likewise
      // until the user moves it.
      def.u.point.x_value = ToFixed(spec.default_value);
      def.u.point.y_value = ToFixed(spec.default_y);
      def.u.point.x_dephault = ToFixed(spec.default_value);
      def.u.point.y_dephault = ToFixed(spec.default_y);
      break;
    case kParamAngle:
      def.u.angle.value = ToFixed(spec.default_value);
      def.u.angle.dephault = ToFixed(spec.default_value);
      break;
  }
  return def;
}

ErrorCode AddParameterSet(const InputData& in_data, OutputData& out_data) {
  for (const ParamSpec& spec : kParamTable) {
    ParamDef def = MakeParamDef(spec);
    const ErrorCode code = in_data.inter->add_param(in_data.effect_ref, -1, &def);
    if (code != kErrNone) return code;
  }
  out_data.num_params = kParamCount;
  return kErrNone;
}

}  // namespace vadozadi
