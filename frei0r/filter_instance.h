// SPDX-License-Identifier: MIT
// One frei0r filter instance: its frame size, its parameter values and its frame rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frei0r/filter_parameters.h"
#include "refhost/module.h"

namespace vadozadi::frei0r {

class FilterInstance {
 public:
  FilterInstance(std::int32_t width, std::int32_t height);

  // frei0r's value pointers: double*, f0r_param_position_t*, or char** for strings. A text
  // that names no entry leaves the parameter at its default; an index out of range does nothing.
  void SetParam(int index, const void* value);
  // Strings are handed out as pointers to this instance's own copies.
  void GetParam(int index, void* value);

  const FilterSettings& settings() const { return settings_; }

  // Renders one frame; each call starts from nothing but the parameter values.
  void Update(const std::uint32_t* in_frame, std::uint32_t* out_frame) const;

 private:
  void SetText(int index, const char* text);

  std::int32_t width_;
  std::int32_t height_;
  FilterSettings settings_;
  // What f0r_get_param_value hands out for the three string parameters.
  std::string property_text_;
  std::string color_loop_text_;
  std::string quality_text_;
  std::shared_ptr<const refhost::Module> effect_;
};

}  // namespace vadozadi::frei0r
