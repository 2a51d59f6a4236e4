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
// kernel. When a block is refused, the ones already held go back (kernel first) and the
// result is false.
// A wide_line_length above 0 asks first for that many floats; when refused, the single line
// is asked for instead.
bool AcquirePassBuffers(const BufferAllocator& allocator, double radius, std::int32_t line_length,
                        std::size_t wide_line_length, PassBuffers& buffers) {
  buffers.n = static_cast<std::int32_t>(std::floor(radius)) + 1;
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

// The loops of one direction. The vector loops may keep several lines (a ring of rows, a strip
// of columns, transposed rows): wide_floats says how many floats they want instead of the
// single line, 0 for none, and they run only when such a request was had.
struct PassLoops {
  LineLoop scalar;
  LineLoop sse2;
  LineLoop avx2;
  std::size_t (*wide_floats)(std::int32_t width, std::int32_t height, std::int32_t n);
};

// What both passes share: the radius test and clamp, the buffers around the line loop.
bool RunPass(const ScalarMap& map, double radius, const SmoothingOptions& options,
             const PassLoops& loops) {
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
  const std::int32_t n = static_cast<std::int32_t>(std::floor(radius)) + 1;
  const std::size_t wide_line_length =
      options.path != SmoothingPath::kScalar ? loops.wide_floats(map.width, map.height, n) : 0;
  PassBuffers buffers;
  if (!AcquirePassBuffers(allocator, radius, std::max(map.width, map.height), wide_line_length,
                          buffers)) {
    return true;
  }
  // The caller chooses a path this CPU runs (DetectSmoothingPath); all give the same bits.
  LineLoop line_loop = loops.scalar;
  if (buffers.wide || wide_line_length == 0) {
    switch (options.path) {
      case SmoothingPath::kScalar:
        break;
      case SmoothingPath::kSse2:
        line_loop = loops.sse2;
        break;
      case SmoothingPath::kAvx2:
        line_loop = loops.avx2;
        break;
    }
  }
  line_loop(map, buffers.kernel, buffers.tails, buffers.n, buffers.line);
  ReleasePassBuffers(allocator, buffers);
  return false;
}

// Short kernels on a vector path: both passes in one sweep over the map, which reads and writes
// each value once instead of twice, with the same bits. Each pass still obtains its own three
// buffers as it would alone, the rows' held while the columns' are asked for. Returns false,
// having obtained nothing, when the passes are to run one after the other instead.
bool SweepBoth(const ScalarMap& map, double horizontal_radius, double vertical_radius,
               const SmoothingOptions& options, bool& skipped) {
  if (options.path == SmoothingPath::kScalar || !(horizontal_radius > 0.0) ||
      !(vertical_radius > 0.0) || map.width < 0 || map.height < 0) {
    return false;
  }
  const double row_radius = std::min(horizontal_radius, kMaxSmoothingRadius);
  const double column_radius = std::min(vertical_radius, kMaxSmoothingRadius);
  const std::int32_t row_n = static_cast<std::int32_t>(std::floor(row_radius)) + 1;
  const std::int32_t column_n = static_cast<std::int32_t>(std::floor(column_radius)) + 1;
  if (!SweepBothApplies(map.width, row_n, column_n)) {
    return false;
  }
  const BufferAllocator& allocator =
      options.allocator != nullptr ? *options.allocator : SystemBufferAllocator();
  const std::int32_t line_length = std::max(map.width, map.height);
  PassBuffers rows;
  if (!AcquirePassBuffers(allocator, row_radius, line_length, 0, rows)) {
    // The row pass is skipped as it would be alone; the column pass runs by itself.
    SmoothColumns(map, vertical_radius, options);
    skipped = true;
    return true;
  }
  PassBuffers columns;
  const bool have_columns =
      AcquirePassBuffers(allocator, column_radius, line_length,
                         VectorColumnBufferFloats(map.width, map.height, column_n), columns);
  if (!have_columns || !columns.wide) {
    // One pass after the other with the buffers held: the column pass scalar on its single
    // line, or skipped when it has none.
    const LineLoop row_loop =
        options.path == SmoothingPath::kAvx2 ? &FilterRowsAvx2 : &FilterRowsSse2;
    row_loop(map, rows.kernel, rows.tails, rows.n, rows.line);
    if (have_columns) {
      SmoothColumnsScalar(map, columns.kernel, columns.tails, columns.n, columns.line);
      ReleasePassBuffers(allocator, columns);
    }
    ReleasePassBuffers(allocator, rows);
    skipped = !have_columns;
    return true;
  }
  const SweepTables row_tables{rows.kernel, rows.tails, rows.n, rows.line};
  const SweepTables column_tables{columns.kernel, columns.tails, columns.n, columns.line};
  switch (options.path) {
    case SmoothingPath::kScalar:
      break;
    case SmoothingPath::kSse2:
      SweepBothSse2(map, row_tables, column_tables);
      break;
    case SmoothingPath::kAvx2:
      SweepBothAvx2(map, row_tables, column_tables);
      break;
  }
  ReleasePassBuffers(allocator, columns);
  ReleasePassBuffers(allocator, rows);
  skipped = false;
  return true;
}

}  // namespace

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
  return RunPass(
      map, radius, options,
      PassLoops{&SmoothRowsScalar, &FilterRowsSse2, &FilterRowsAvx2, &VectorRowBufferFloats});
}

bool SmoothColumns(const ScalarMap& map, double radius, const SmoothingOptions& options) {
  return RunPass(map, radius, options,
                 PassLoops{&SmoothColumnsScalar, &FilterColumnsSse2, &FilterColumnsAvx2,
                           &VectorColumnBufferFloats});
}

bool SmoothScalarMap(const ScalarMap& map, double horizontal_radius, double vertical_radius,
                     const SmoothingOptions& options) {
  bool skipped = false;
  if (SweepBoth(map, horizontal_radius, vertical_radius, options, skipped)) {
    return skipped;
  }
  const bool rows_skipped = SmoothRows(map, horizontal_radius, options);
  const bool columns_skipped = SmoothColumns(map, vertical_radius, options);
  return rows_skipped || columns_skipped;
}

}  // namespace vadozadi
