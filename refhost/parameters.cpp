// SPDX-License-Identifier: MIT
// The parameter table, keyframe evaluation and the records check-out delivers.
#include "refhost/parameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hostapi/popup_choices.h"
#include "refhost/errors.h"
#include "refhost/text.h"

namespace vadozadi::refhost {

namespace {

// Keeps the declared parameters and the values set on them, and turns both into the records a
// module receives at a given time. DescribeParam converts a declaration to a ParamInfo, Add
// appends it, and the setters store keys or layers; Fill then asks ValueAt for the value and
// converts it to the record's form. Two parallel vectors share one index, with the input layer at
// 0. A parameter without keys takes its default, and point defaults are percentages of the layer
// size: 50 with a width of 1920 gives 960.
Value DefaultValue(const ParamInfo& info, std::int32_t w, std::int32_t h) {
  switch (info.type) {
    case kParamPoint:
      return {info.default_x * w / 100.0, info.default_y * h / 100.0};
    case kParamPopup:
    case kParamSlider:
    case kParamAngle:
      return {info.default_x, 0.0};
    default:
      return {};
  }
}

}  // namespace

// The value is scaled by 65536, so 1.5 becomes 98304. The limits are tested before the cast,
// because converting an out-of-range double to an integer is undefined: 32768.0 scales to
// 2147483648 and gives the maximum.
Fixed ToFixed(double value) {
  if (std::isnan(value)) return 0;
  const double scaled = std::round(value * 65536.0);
  if (scaled >= 2147483647.0) return std::numeric_limits<Fixed>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<Fixed>::min();
  return static_cast<Fixed>(scaled);
}

double FromFixed(Fixed value) { return static_cast<double>(value) / 65536.0; }

const char* ParamInfo::TypeName() const {
  switch (type) {
    case kParamLayer:
      return "layer";
    case kParamSlider:
      return "slider";
    case kParamAngle:
      return "angle";
    case kParamPoint:
      return "point";
    case kParamPopup:
      return "popup";
  }
  // Reached when `type` holds a number outside the enumeration, which is possible because
  // DescribeParam casts the module's raw value.
  return "unknown";
}

// The common fields are filled in before the type is examined, so even when this returns false
// `info` holds the position, id, name and declared record.
bool DescribeParam(const ParamDef& def, std::int32_t position, ParamInfo& info) {
  info = ParamInfo{};
  info.index = position;
  info.id = def.id;
  info.type = static_cast<ParamType>(def.param_type);
  info.def = def;
  // The search is bounded by the array size, so a name that fills the whole array without a
  // terminator is still read correctly.
  info.name.assign(def.name, std::find(def.name, def.name + kParamNameSize, '\0'));
  switch (def.param_type) {
    case kParamLayer:
      // Layers have no numeric default; the field carries the layer choice instead, which
      // ResetValues compares with -1.
      info.default_x = def.u.layer.dephault;
      return true;
    case kParamSlider:
      info.valid_min = FromFixed(def.u.slider.valid_min);
      info.valid_max = FromFixed(def.u.slider.valid_max);
      info.slider_min = FromFixed(def.u.slider.slider_min);
      info.slider_max = FromFixed(def.u.slider.slider_max);
      info.default_x = FromFixed(def.u.slider.dephault);
      info.precision = def.u.slider.precision;
      return true;
    case kParamAngle:
      info.default_x = FromFixed(def.u.angle.dephault);
      return true;
    case kParamPoint:
      info.default_x = FromFixed(def.u.point.x_dephault);
      info.default_y = FromFixed(def.u.point.y_dephault);
      return true;
    case kParamPopup: {
      info.default_x = def.u.popup.dephault;
      for (std::string_view entry :
           PopupEntries(def.u.popup.choices != nullptr ? def.u.popup.choices : "")) {
        // Each entry is copied into a string of its own, since the views only point into the
        // module's text.
        info.choices.emplace_back(entry);
      }
      return true;
    }
    default:
      return false;
  }
}

ParamTable::ParamTable() { Clear(); }

void ParamTable::Clear() {
  ParamInfo input;
  input.index = 0;
  input.type = kParamLayer;
  input.name = "Input";
  input.def.param_type = kParamLayer;
  // Both vectors are reset together: every index into `params_` must also be valid in `values_`.
  params_.assign(1, input);
  values_.assign(1, ParamState{});
}

// The order of the calls decides the index, since the other methods address a parameter by its
// place in the vector. The new state has no keys, so the declared default applies at once.
void ParamTable::Add(ParamInfo info) {
  params_.push_back(std::move(info));
  values_.emplace_back();
}

// The search starts at 1, so the input layer cannot be found by name. The exact pass covers the
// whole table first, which keeps "Size" and "size" both reachable; among equal names the lowest
// index wins.
const ParamInfo& ParamTable::Find(std::string_view name) const {
  for (std::size_t i = 1; i < params_.size(); ++i) {
    if (params_[i].name == name) return params_[i];
  }
  for (std::size_t i = 1; i < params_.size(); ++i) {
    if (Lower(params_[i].name) == Lower(name)) return params_[i];
  }
  std::string valid;
  for (std::size_t i = 1; i < params_.size(); ++i) {
    valid += (valid.empty() ? "'" : ", '") + params_[i].name + "'";
  }
  throw HostError("unknown parameter '" + std::string(name) + "' (valid: " + valid + ")");
}

const ParamInfo& ParamTable::At(std::int32_t index) const {
  // Index 0 is refused too, which keeps SetKeyframes and SetLayer from changing the input layer's
  // entry.
  if (index < 1 || index >= static_cast<std::int32_t>(params_.size())) {
    throw HostError("no parameter at index " + std::to_string(index));
  }
  return params_[static_cast<std::size_t>(index)];
}

// Replaces all earlier keys; an empty list brings back the declared default.
void ParamTable::SetKeyframes(std::int32_t index, std::vector<Keyframe> keys) {
  const ParamInfo& info = At(index);
  if (info.type == kParamLayer) {
    throw HostError("parameter '" + info.name + "' is a layer: set it with SetLayer");
  }
  // ValueAt relies on ascending times. The stable sort keeps keys of equal time in the order
  // given, which makes a jump possible: the earlier one ends the segment before it, the later one
  // starts the next.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
  values_[static_cast<std::size_t>(index)].keys = std::move(keys);
}

void ParamTable::SetLayer(std::int32_t index, LayerSource layer) {
  const ParamInfo& info = At(index);
  if (info.type != kParamLayer) throw HostError("parameter '" + info.name + "' is not a layer");
  if (layer.kind == LayerSource::Kind::kImage && !layer.image) {
    throw HostError("layer for '" + info.name + "' has no image");
  }
  values_[static_cast<std::size_t>(index)].layer = std::move(layer);
}

// Drops all keys and sets each layer from its declaration: a default of -1 selects the input,
// while another default leaves the layer empty. Entry 0 is not touched.
void ParamTable::ResetValues() {
  for (std::size_t i = 1; i < params_.size(); ++i) {
    values_[i].keys.clear();
    values_[i].layer = params_[i].type == kParamLayer && params_[i].default_x == -1
                           ? LayerSource::Input()
                           : LayerSource::None();
  }
}

// The index is not checked here, unlike in At. `w` and `h` matter only for a point without keys,
// whose default is a percentage.
Value ParamTable::ValueAt(std::int32_t index, double t, std::int32_t w, std::int32_t h) const {
  const ParamInfo& info = params_[static_cast<std::size_t>(index)];
  const auto& keys = values_[static_cast<std::size_t>(index)].keys;
  if (keys.empty()) return DefaultValue(info, w, h);
  if (t <= keys.front().time) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  // For an ordinary t, the two tests above leave it strictly between the first and last key, so
  // the search stops inside the vector.
  std::size_t k = 1;
  while (keys[k].time < t) ++k;
  const Keyframe& a = keys[k - 1];
  const Keyframe& b = keys[k];
  if (info.type == kParamPopup || b.time == a.time) return a.value;
  // With keys of 10 at 1 s and 20 at 3 s, t = 1.5 gives f = 0.25 and a value of 12.5.
  const double f = (t - a.time) / (b.time - a.time);
  return {a.value.x + (b.value.x - a.value.x) * f, a.value.y + (b.value.y - a.value.y) * f};
}

void ParamTable::Fill(std::int32_t index, double t, const RenderLayers& layers,
                      ParamDef& record) const {
  const ParamInfo& info = params_[static_cast<std::size_t>(index)];
  // Starting from the declared record keeps its ranges, name and other settings; the cases below
  // replace only what depends on the render or the time.
  record = info.def;
  const std::int32_t w = layers.input != nullptr ? layers.input->width() : 0;
  const std::int32_t h = layers.input != nullptr ? layers.input->height() : 0;
  switch (info.type) {
    case kParamLayer: {
      const LayerValue declared = info.def.u.layer;
      // The layer part is cleared and only its default restored, so a layer without an image is
      // delivered empty instead of with whatever the declaration held.
      record.u.layer = LayerValue{};
      record.u.layer.dephault = declared.dephault;
      if (index == 0) {
        if (layers.input != nullptr) record.u.layer.image = layers.input->record();
      } else if (static_cast<std::size_t>(index) < layers.by_index.size()) {
        if (const auto& layer = layers.by_index[static_cast<std::size_t>(index)]) {
          record.u.layer.image = layer->record();
        }
      }
      break;
    }
    case kParamSlider:
      record.u.slider.value = ToFixed(ValueAt(index, t, w, h).x);
      break;
    case kParamAngle:
      record.u.angle.value = ToFixed(ValueAt(index, t, w, h).x);
      break;
    case kParamPoint: {
      const Value v = ValueAt(index, t, w, h);
      record.u.point.x_value = ToFixed(v.x);
      record.u.point.y_value = ToFixed(v.y);
      break;
    }
    case kParamPopup:
      // Entries are held as doubles but delivered as integers; rounding avoids the loss of one
      // that truncating 2.9999 would cause.
      record.u.popup.value = static_cast<std::int32_t>(std::lround(ValueAt(index, t, w, h).x));
      break;
    default:
      break;
  }
}

}  // namespace vadozadi::refhost
