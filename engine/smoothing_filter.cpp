// SPDX-License-Identifier: MIT
// Separable smoothstep blur of a scalar map, in place; the scalar reference for every path.
#include "engine/smoothing_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/smoothing_simd.h"

namespace vadozadi {
namespace {

// The three buffers of one pass, held from the start of the pass to its end.
struct PassBuffers {
  float* kernel = nullptr;
  float* tails = nullptr;
  float* line = nullptr;
  std::int32_t n = 0;
  // The line buffer holds the wide request of a vector loop, not just one line.
  bool wide = false;
};

// Loads and stores go through memcpy: the map is host memory addressed in bytes.
float LoadValue(const std::byte* address) {
  float value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

void StoreValue(std::byte* address, float value) { std::memcpy(address, &value, sizeof value); }

std::byte* ValueAddress(const ScalarMap& map, std::int32_t x, std::int32_t y) {
  return RowAddress(map, y) + static_cast<std::int64_t>(x) * static_cast<std::int64_t>(4);
}

// Obtains the kernel table, the tail table and the line buffer, in that order, and builds the
// kernel for the capped radius. When a block is refused, the ones already held go back (kernel
// first) and the result is false.
// A wide_line_length above 0 asks first for that many floats; when refused, the single line
// is asked for instead.
bool AcquirePassBuffers(const BufferAllocator& allocator, double radius, std::int32_t line_length,
                        std::size_t wide_line_length, PassBuffers& buffers) {
  buffers.n = SmoothingTapCount(radius);
  const std::size_t table_bytes = static_cast<std::size_t>(buffers.n + 1) * sizeof(float);
  buffers.kernel = static_cast<float*>(allocator.allocate(allocator.state, table_bytes));
  if (buffers.kernel == nullptr) {
    return false;
  }
  buffers.tails = static_cast<float*>(allocator.allocate(allocator.state, table_bytes));
  if (buffers.tails == nullptr) {
    allocator.release(allocator.state, buffers.kernel);
    return false;
  }
  BuildSmoothingKernel(static_cast<float>(radius), buffers.n, buffers.kernel, buffers.tails);
  const std::size_t line_bytes = static_cast<std::size_t>(line_length) * sizeof(float);
  if (wide_line_length > 0) {
    buffers.line =
        static_cast<float*>(allocator.allocate(allocator.state, wide_line_length * sizeof(float)));
    buffers.wide = buffers.line != nullptr;
  }
  if (buffers.line == nullptr) {
    buffers.line = static_cast<float*>(allocator.allocate(allocator.state, line_bytes));
  }
  if (buffers.line == nullptr) {
    allocator.release(allocator.state, buffers.kernel);
    allocator.release(allocator.state, buffers.tails);
    return false;
  }
  return true;
}

void ReleasePassBuffers(const BufferAllocator& allocator, const PassBuffers& buffers) {
  allocator.release(allocator.state, buffers.line);
  allocator.release(allocator.state, buffers.tails);
  allocator.release(allocator.state, buffers.kernel);
}

// A pass's work once its buffers are held: every line of the map filtered with kernel w and
// tails (n taps a side), through the line buffer. Plain arguments, so that line loops in other
// files can share the signature.
using LineLoop = void (*)(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                          float* line);

// Each line is copied once into the line buffer, so results go straight back into the map
// while the sums still read the old values.
void SmoothRowsScalar(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                      float* line) {
  if (map.width == 0) {
    return;  // no row to copy, and the map may have no pixels at all
  }
  const std::size_t row_bytes = static_cast<std::size_t>(map.width) * sizeof(float);
  for (std::int32_t y = 0; y < map.height; ++y) {
    std::byte* row = RowAddress(map, y);
    std::memcpy(line, row, row_bytes);
    for (std::int32_t x = 0; x < map.width; ++x) {
      StoreValue(ValueAddress(map, x, y), FilterSample(x, map.width, line, w, tails, n));
    }
  }
}

void SmoothColumnsScalar(const ScalarMap& map, const float* w, const float* tails, std::int32_t n,
                         float* line) {
  for (std::int32_t x = 0; x < map.width; ++x) {
    for (std::int32_t y = 0; y < map.height; ++y) {
      line[y] = LoadValue(ValueAddress(map, x, y));
    }
    for (std::int32_t y = 0; y < map.height; ++y) {
      StoreValue(ValueAddress(map, x, y), FilterSample(y, map.height, line, w, tails, n));
    }
  }
}

enum class Direction : std::uint8_t { kRows, kColumns };

// The loops of one path in one direction. A vector loop may keep several lines (a ring of
// rows, a strip of columns, transposed rows): wide_floats says how many floats it wants
// instead of the single line, 0 for none, and it runs only when such a request was had.
struct PassLoop {
  LineLoop loop;
  std::size_t wide_floats;
};

PassLoop LoopFor(SmoothingPath path, Direction direction, const ScalarMap& map, std::int32_t n) {
  const bool rows = direction == Direction::kRows;
  LineLoop vector_rows = nullptr;
  LineLoop vector_columns = nullptr;
  std::int32_t lanes = 0;
  switch (path) {
    case SmoothingPath::kScalar:
      return {rows ? &SmoothRowsScalar : &SmoothColumnsScalar, 0};
    case SmoothingPath::kSse2:
      vector_rows = &FilterRowsSse2;
      vector_columns = &FilterColumnsSse2;
      lanes = 4;
      break;
    case SmoothingPath::kAvx2:
      vector_rows = &FilterRowsAvx2;
      vector_columns = &FilterColumnsAvx2;
      lanes = 8;
      break;
    case SmoothingPath::kAvx512:
      vector_rows = &FilterRowsAvx512;
      vector_columns = &FilterColumnsAvx512;
      lanes = 16;
      break;
  }
  if (rows) {
    return {vector_rows, VectorRowBufferFloats(map.width, map.height, n, lanes)};
  }
  return {vector_columns, VectorColumnBufferFloats(map.width, map.height, n, lanes)};
}

// What both passes share: the radius test and cap, the buffers around the line loop. The
// buffers are obtained when the pass starts and all three released before it returns.
bool RunPass(const ScalarMap& map, double radius, const SmoothingOptions& options,
             Direction direction) {
  // Written as a negated test so that NaN skips the pass too.
  if (!(radius > 0.0)) {
    return true;
  }
  radius = std::min(radius, kMaxSmoothingRadius);
  // A map with a negative size has no lines; there is nothing to obtain or to filter.
  if (map.width < 0 || map.height < 0) {
    return false;
  }
  const BufferAllocator& allocator =
      options.allocator != nullptr ? *options.allocator : SystemBufferAllocator();
  // The caller chooses a path this CPU runs (DetectSmoothingPath); all give the same bits.
  const PassLoop chosen = LoopFor(options.path, direction, map, SmoothingTapCount(radius));
  PassBuffers buffers;
  if (!AcquirePassBuffers(allocator, radius, std::max(map.width, map.height), chosen.wide_floats,
                          buffers)) {
    return true;
  }
  LineLoop line_loop = chosen.loop;
  if (chosen.wide_floats > 0 && !buffers.wide) {
    // The wide request was refused: the scalar loop runs in the single line.
    line_loop = LoopFor(SmoothingPath::kScalar, direction, map, buffers.n).loop;
  }
  line_loop(map, buffers.kernel, buffers.tails, buffers.n, buffers.line);
  ReleasePassBuffers(allocator, buffers);
  return false;
}

}  // namespace

std::int32_t SmoothingTapCount(double radius) {
  return static_cast<std::int32_t>(std::floor(std::min(radius, kMaxSmoothingRadius))) + 1;
}

float Smoothstep(float t) {
  if (t <= 0.0f) {
    return 0.0f;
  }
  if (t >= 1.0f) {
    return 1.0f;
  }
  const float a = t + t;
  const float b = t * t;
  const float c = 3.0f - a;
  return c * b;
}

void BuildSmoothingKernel(float radius, std::int32_t n, float* w, float* tails) {
  const float outer = radius + 1.0f;
  // Formed once: the weights multiply by its reciprocal and never divide.
  const float reciprocal = 1.0f / outer;
  w[0] = 1.0f;
  // The centre counts half, as the kernel is normalised one side at a time.
  float sum = 0.5f;
  for (std::int32_t i = 1; i <= n; ++i) {
    const float t = (outer - static_cast<float>(i)) * reciprocal;
    w[i] = Smoothstep(t);
    sum = sum + w[i];
  }
  const float scale = 0.5f / sum;
  for (std::int32_t i = 0; i <= n; ++i) {
    w[i] = w[i] * scale;
  }
  if (n < 1) {
    return;
  }
  tails[n] = w[n];
  for (std::int32_t i = n - 1; i >= 1; --i) {
    tails[i] = tails[i + 1] + w[i];
  }
}

float FilterSample(std::int32_t index, std::int32_t count, const float* line, const float* w,
                   const float* tails, std::int32_t n) {
  // Positions in 64 bits: index + i must not overflow near the end of a huge line.
  const std::int64_t p = index;
  const std::int64_t last_inner = static_cast<std::int64_t>(count) - 2;
  float acc = line[p] * w[0];
  for (std::int32_t i = 1; i <= n; ++i) {
    if (p - i >= 1) {
      acc = acc + line[p - i] * w[i];
    } else {
      // The first tap on or past the start brings in the weight of every tap beyond it.
      acc = acc + tails[i] * line[0];
      break;
    }
  }
  for (std::int32_t i = 1; i <= n; ++i) {
    if (p + i <= last_inner) {
      acc = acc + line[p + i] * w[i];
    } else {
      acc = acc + tails[i] * line[count - 1];
      break;
    }
  }
  return acc;
}

bool SmoothRows(const ScalarMap& map, double radius, const SmoothingOptions& options) {
  return RunPass(map, radius, options, Direction::kRows);
}

bool SmoothColumns(const ScalarMap& map, double radius, const SmoothingOptions& options) {
  return RunPass(map, radius, options, Direction::kColumns);
}

bool SmoothScalarMap(const ScalarMap& map, double horizontal_radius, double vertical_radius,
                     const SmoothingOptions& options) {
  const bool rows_skipped = SmoothRows(map, horizontal_radius, options);
  const bool columns_skipped = SmoothColumns(map, vertical_radius, options);
  return rows_skipped || columns_skipped;
}

}  // namespace vadozadi
