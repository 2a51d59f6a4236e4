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
// (A ring over tiles of columns for longer kernels was tried: twice as slow as the strips.)
inline constexpr std::int32_t kColumnRingLines = 16;
inline constexpr std::int32_t kColumnRingMaxTaps = kColumnRingLines - 2;
// Floats by which a vector loop may move its buffer to the next 64-byte boundary.
inline constexpr std::int32_t kBufferAlignFloats = 16;

// The row sweep needs whole vectors across a row; narrower maps take the strips.
inline bool ColumnLoopSweepsRows(std::int32_t width, std::int32_t n, std::int32_t lanes) {
  return n <= kColumnRingMaxTaps && width >= lanes;
}

// Floats the vector column loops of lanes-wide vectors want in their line buffer (the ring or
// a strip of columns), never less than the single line that the scalar loop uses.
inline std::size_t VectorColumnBufferFloats(std::int32_t width, std::int32_t height, std::int32_t n,
                                            std::int32_t lanes) {
  const std::int64_t line = width > height ? width : height;
  const std::int64_t wide =
      ColumnLoopSweepsRows(width, n, lanes)
          ? static_cast<std::int64_t>(kColumnRingLines) * width
          : static_cast<std::int64_t>(kColumnStripWidth) * height + kBufferAlignFloats;
  return static_cast<std::size_t>(line > wide ? line : wide);
}

// Kernels this long along rows are filtered by transposing as many rows as a vector has lanes
// into a strip; shorter ones run across the positions of each row, straight from the single
// line.
inline constexpr std::int32_t kRowTransposeMinTaps = 16;

inline bool RowLoopTransposes(std::int32_t n) { return n >= kRowTransposeMinTaps; }

// One transposed strip of lanes rows, rounded to whole cache lines.
inline std::size_t VectorRowStripFloats(std::int32_t width, std::int32_t lanes) {
  const std::size_t floats = static_cast<std::size_t>(width) * static_cast<std::size_t>(lanes);
  return (floats + kBufferAlignFloats - 1) / kBufferAlignFloats * kBufferAlignFloats;
}

// Floats the vector row loops want in their line buffer (a strip in, a strip out), or 0 when
// they run in the single line.
inline std::size_t VectorRowBufferFloats(std::int32_t width, std::int32_t height, std::int32_t n,
                                         std::int32_t lanes) {
  if (!RowLoopTransposes(n)) {
    return 0;
  }
  const std::size_t line = static_cast<std::size_t>(width > height ? width : height);
  const std::size_t wide = 2 * VectorRowStripFloats(width, lanes) + kBufferAlignFloats;
  return line > wide ? line : wide;
}

// Each takes the held pass buffers: kernel w[0..n], tails[1..n] and the line buffer of
// VectorRowBufferFloats (or the single line of max(width, height) floats when that is 0) for
// rows, VectorColumnBufferFloats for columns, asked for with the loop's lanes (4 for SSE2,
// 8 for AVX2, 16 for AVX-512).
void FilterRowsSse2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                    float* line);
void FilterColumnsSse2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                       float* lines);
void FilterRowsAvx2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                    float* line);
void FilterColumnsAvx2(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                       float* lines);
void FilterRowsAvx512(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                      float* line);
void FilterColumnsAvx512(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                         float* lines);

}  // namespace vadozadi
