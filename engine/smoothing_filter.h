// SPDX-License-Identifier: MIT
// Separable smoothstep blur of a scalar map, in place, bit for bit in single precision.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pixels.h"

namespace vadozadi {

inline constexpr double kMaxSmoothingRadius = 1000.0;

// Where a pass gets its three buffers. Both functions may be called from any thread;
// allocate returns null when it cannot serve the request.
struct BufferAllocator {
  void* (*allocate)(void* state, std::size_t bytes);
  void (*release)(void* state, void* block);
  void* state;
};

// GlobalAlloc/GlobalFree on Windows, calloc/free elsewhere.
const BufferAllocator& SystemBufferAllocator();

// Which implementation runs a pass; every one gives the same bits.
enum class SmoothingPath : std::uint8_t { kScalar, kSse2, kAvx2, kAvx512 };

struct SmoothingOptions {
  const BufferAllocator* allocator = nullptr;  // null: SystemBufferAllocator()
  SmoothingPath path = SmoothingPath::kScalar;
};

// Taps a side of a pass with this radius (above 0): floor(r) + 1 of the radius capped at
// kMaxSmoothingRadius, so 1 to 1001. The kernel and tail tables hold one more entry.
std::int32_t SmoothingTapCount(double radius);

float Smoothstep(float t);

// Fills w[0..n] and tails[1..n] for the single-precision radius.
void BuildSmoothingKernel(float radius, std::int32_t n, float* w, float* tails);

// The filtered value at position index of a line of count values, clamp-to-edge by tails.
float FilterSample(std::int32_t index, std::int32_t count, const float* line, const float* w,
                   const float* tails, std::int32_t n);

// Each pass returns its skipped flag: true when it left the map unchanged.
bool SmoothRows(const ScalarMap& map, double radius, const SmoothingOptions& options = {});
bool SmoothColumns(const ScalarMap& map, double radius, const SmoothingOptions& options = {});
// Rows, then columns whatever the rows returned; true when at least one pass was skipped.
bool SmoothScalarMap(const ScalarMap& map, double horizontal_radius, double vertical_radius,
                     const SmoothingOptions& options = {});

}  // namespace vadozadi
