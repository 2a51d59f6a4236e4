// SPDX-License-Identifier: MIT
// The host's parameter table: what Params Setup declared, the values and keyframes set on it,
// and the records check-out delivers at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/image.h"

namespace vadozadi::refhost {

// One declared parameter as the module added it at Params Setup.
struct ParamInfo {
  std::int32_t index = 0;  // position in the parameter array (0 is the input layer)
  std::int32_t id = 0;
  ParamType type = kParamLayer;
  std::string name;
  ParamDef def{};  // the record as declared
  // Slider: valid and slider ranges, default, precision. Angle: default. Point: default in
  // percent of the layer. Popup: choices and 1-based default. Layer: default (-1 = input).
  double valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0;
  double default_x = 0, default_y = 0;
  std::int32_t precision = 0;
  std::vector<std::string> choices;
  const char* TypeName() const;  // "layer", "slider", "angle", "point", "popup"
};

// A parameter value. Slider and angle: x. Point: x and y in pixels of the input layer.
// Popup: x, the 1-based entry.
struct Value {
  double x = 0.0;
  double y = 0.0;
};

// A key at a time in seconds (frame time / time scale).
struct Keyframe {
  double time = 0.0;
  Value value;
};

// What a layer parameter refers to.
struct LayerSource {
  enum class Kind : std::uint8_t { kNone, kInput, kImage };
  Kind kind = Kind::kInput;
  std::shared_ptr<const OwnedImage> image;  // for kImage

  static LayerSource None() { return {Kind::kNone, nullptr}; }
  static LayerSource Input() { return {Kind::kInput, nullptr}; }
  static LayerSource Of(OwnedImage image) {
    return {Kind::kImage, std::make_shared<const OwnedImage>(std::move(image))};
  }
};

// Rounded to nearest, NaN to 0, saturating at the ends of the range.
Fixed ToFixed(double value);
double FromFixed(Fixed value);

// The table entry for a record the module adds at `position`; false for a type the host does
// not know.
bool DescribeParam(const ParamDef& def, std::int32_t position, ParamInfo& info);

// The layers of one render, at the render's depth: the input (parameter 0) and, per parameter
// index, the image a layer parameter refers to (null: none).
struct RenderLayers {
  const OwnedImage* input = nullptr;
  std::span<const std::shared_ptr<const OwnedImage>> by_index;
};

class ParamTable {
 public:
  // Only the input layer, parameter 0, as before the module declares anything.
  ParamTable();

  const std::vector<ParamInfo>& params() const { return params_; }
  std::size_t size() const { return params_.size(); }
  const ParamInfo& operator[](std::size_t index) const { return params_[index]; }
  const LayerSource& layer(std::size_t index) const { return values_[index].layer; }

  // Back to the input layer alone, before Params Setup declares the rest.
  void Clear();
  void Add(ParamInfo info);

  // By exact name, then case-insensitively; throws HostError listing the valid names.
  const ParamInfo& Find(std::string_view name) const;
  // A declared parameter (index 1 and up); throws HostError otherwise.
  const ParamInfo& At(std::int32_t index) const;

  void SetKeyframes(std::int32_t index, std::vector<Keyframe> keys);
  void SetLayer(std::int32_t index, LayerSource layer);
  void ResetValues();

  // Linear between keys, constant outside them; popups hold each key until the next.
  Value ValueAt(std::int32_t index, double t, std::int32_t w, std::int32_t h) const;
  // The record of parameter index at a time, as check-out delivers it.
  void Fill(std::int32_t index, double t, const RenderLayers& layers, ParamDef& record) const;

 private:
  struct ParamState {
    std::vector<Keyframe> keys;  // empty: the declared default
    LayerSource layer;
  };
  std::vector<ParamInfo> params_;
  std::vector<ParamState> values_;
};

}  // namespace vadozadi::refhost
