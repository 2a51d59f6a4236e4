// SPDX-License-Identifier: MIT
// Parameter values as given on the command line, turned into the host's keyframes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/host.h"

namespace vadozadi::tools {

// -p "NAME=VALUE" as given.
struct ParamArgument {
  std::string name;
  std::string value;
};

// A parameter's value as given on the command line, over a sequence of frames: one value, or a
// ramp "A..B" from the first frame to the last. Points take "X,Y" in pixels of the input or
// "X%,Y%" of its size; popups an entry name (any case) or its 1-based number; sliders a number
// within the valid range; angles degrees within the host's fixed-point range (-32768 to just
// under 32768). A ramp needs last_time > 0 (several frames). Throws UsageError listing the
// valid choices.
std::vector<refhost::Keyframe> ParseParamValue(const refhost::ParamInfo& param,
                                               const std::string& text, std::int32_t width,
                                               std::int32_t height, double last_time);

}  // namespace vadozadi::tools
