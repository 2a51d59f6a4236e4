// SPDX-License-Identifier: MIT
// Reading the observations back.
#include "refhost/observations.h"

#include <cstring>

namespace vadozadi::refhost {

// Reads one map cell from a scratch image copy: four bytes per cell, rows packed, copied with
// memcpy because the bytes need not be aligned; past the end gives 0.
float ScratchObservation::MapValue(std::int32_t x, std::int32_t y) const {
  float value = 0.0f;
  const std::size_t offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                             4;
  if (offset + 4 <= pixels.size()) std::memcpy(&value, pixels.data() + offset, 4);
  return value;
}

}  // namespace vadozadi::refhost
