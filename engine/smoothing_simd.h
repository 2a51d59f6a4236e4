// SPDX-License-Identifier: MIT
// Vector line loops of the smoothing filter; every one gives the scalar loop's bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pixels.h"

namespace vadozadi {

// The column loops gather this many adjacent columns (one 64-byte cache line) at a time.
inline constexpr std::int32_t kColumnStripWidth = 16;
// For short kernels the column loops sweep the map row by row instead, keeping the unfiltered
// copies of the rows already overwritten in a ring of lines, plus the first row for the tails.
inline constexpr std::int32_t kColumnRingLines = 16;
inline constexpr std::int32_t kColumnRingMaxTaps = kColumnRingLines - 2;
// Floats by which a vector loop may move its buffer to the next 64-byte boundary.
inline constexpr std::int32_t kBufferAlignFloats = 16;

// The row sweep needs whole vectors across a row; narrower maps take the strips.
inline bool ColumnLoopSweepsRows(std::int32_t width, std::int32_t n) {
  return n <= kColumnRingMaxTaps && width >= 8;
}

// Floats the vector column loops want in their line buffer (the ring or a strip of columns),
// never less than the single line that the scalar loop uses.
inline std::size_t VectorColumnBufferFloats(std::int32_t width, std::int32_t height,
                                            std::int32_t n) {
  const std::int64_t line = width > height ? width : height;
  const std::int64_t wide =
      ColumnLoopSweepsRows(width, n)
          ? static_cast<std::int64_t>(kColumnRingLines) * width
          : static_cast<std::int64_t>(kColumnStripWidth) * height + kBufferAlignFloats;
  return static_cast<std::size_t>(line > wide ? line : wide);
}

// Each takes the held pass buffers: kernel w[0..n], tails[1..n] and the line buffer (a single
// line of max(width, height) floats for rows, VectorColumnBufferFloats for columns).
void FilterRowsSse2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                    float* line);
void FilterColumnsSse2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                       float* lines);
void FilterRowsAvx2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                    float* line);
void FilterColumnsAvx2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                       float* lines);

}  // namespace vadozadi
