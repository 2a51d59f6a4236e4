// SPDX-License-Identifier: MIT
// What the CPU running this render offers, asked afresh each time (nothing is cached).
#pragma once

#include "engine/smoothing_filter.h"

namespace vadozadi {

struct CpuFeatures {
  bool sse2 = false;
  // The instructions and the operating system's saving of the 256-bit registers.
  bool avx2 = false;
  // The foundation instructions and the saving of the mask and 512-bit registers.
  bool avx512f = false;
};

CpuFeatures QueryCpuFeatures();

// The fastest smoothing path this CPU runs; the render keeps it in its context.
SmoothingPath DetectSmoothingPath();

// Whether this CPU can run the given path (the scalar one always).
bool SmoothingPathSupported(SmoothingPath path);

}  // namespace vadozadi
