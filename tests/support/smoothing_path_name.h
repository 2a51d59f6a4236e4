// SPDX-License-Identifier: MIT
// The smoothing paths by name, for the tests that run a table over every path.
#pragma once

#include <ostream>

#include "engine/cpu_features.h"

namespace vadozadi {

namespace test {

inline const char* PathName(SmoothingPath path) {
  switch (path) {
    case SmoothingPath::kScalar:
      return "scalar";
    case SmoothingPath::kSse2:
      return "SSE2";
    case SmoothingPath::kAvx2:
      return "AVX2";
    case SmoothingPath::kAvx512:
      return "AVX512";
  }
  return "?";
}

}  // namespace test

// Found by GoogleTest through the argument's namespace: failures name the path.
inline void PrintTo(SmoothingPath path, std::ostream* os) { *os << test::PathName(path); }

}  // namespace vadozadi
