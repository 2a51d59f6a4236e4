// SPDX-License-Identifier: MIT
// What the host saw the module do during the last command: samples, scratch images, progress
// reports and calls by kind.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/host_ops.h"
#include "refhost/image.h"

namespace vadozadi::refhost {

struct SampleObservation {
  Depth depth = Depth::k8;  // which callback: 8-bit, 16-bit, float
  Fixed x = 0, y = 0;
  Fixed x_radius = 0, y_radius = 0;
  Fixed area = 0;
  std::int32_t pixel_count = 0;  // pixels averaged (outside ones included)
  std::array<double, 4> argb{};  // returned colour, in the depth's own units
  ErrorCode code = kErrNone;
};

// A copy of a scratch image as it was when the module disposed of it.
struct ScratchObservation {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format = kPixelFormatUnknown;
  std::vector<std::uint8_t> pixels;  // rows without padding, top row first
  // Cell (x, y) read as one float, as the scalar map stores it in an "argb" image.
  float MapValue(std::int32_t x, std::int32_t y) const;
};

struct ProgressCall {
  std::int32_t done = 0;
  std::int32_t total = 0;
  ErrorCode answer = kErrNone;
  bool from_iteration = false;  // reported by the host's own pixel iteration
};

struct Observations {
  std::vector<SampleObservation> samples;
  std::vector<ScratchObservation> scratch_images;
  std::vector<ProgressCall> progress;
  CallCounts calls{};                        // every host call of the command, by kind
  std::vector<std::string> acquired_suites;  // "name/version" of each successful acquisition
};

}  // namespace vadozadi::refhost
