// SPDX-License-Identifier: MIT
// A float map over bytes of its own for the smoothing tests: padded or upside-down rows, values
// made in code, compared as bit patterns.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pixels.h"
#include "tests/support/image_buffer.h"

namespace vadozadi::test {

// How Random fills a map.
enum class MapValues {
  kMixed,         // mostly 0..1, with signed zeros, subnormals and negatives mixed in
  kNegativeZero,  // every value -0
  kWideRange,     // -1000..1000
};

// The padding bytes hold kMapSentinel, so a pass that writes past a row's end shows.
inline constexpr std::byte kMapSentinel{0xA5};

class MapBuffer {
 public:
  MapBuffer(std::int32_t width, std::int32_t height, std::int32_t padding = 0,
            bool bottom_up = false);

  static MapBuffer FromRows(const std::vector<std::vector<float>>& rows, std::int32_t padding = 0,
                            bool bottom_up = false);
  // Values of the form k / 256 from a fixed pseudo-random sequence: every product and sum of a
  // dyadic kernel over them is exact.
  static MapBuffer Pattern(std::int32_t width, std::int32_t height, std::int32_t padding = 0,
                           bool bottom_up = false);
  // Values of the given kind from a seeded generator, for comparing paths bit for bit.
  static MapBuffer Random(std::int32_t width, std::int32_t height, std::int32_t padding,
                          bool bottom_up, MapValues values, std::uint32_t seed);

  const ScalarMap& map() const { return buffer_.image; }
  std::int32_t width() const { return buffer_.image.width; }
  std::int32_t height() const { return buffer_.image.height; }
  // Every byte, padding included.
  const std::vector<std::byte>& bytes() const { return buffer_.bytes; }

  float Get(std::int32_t x, std::int32_t y) const;
  void Set(std::int32_t x, std::int32_t y, float value);
  // Values row by row, as bit patterns.
  std::vector<std::uint32_t> ValueBits() const;
  // True when every byte outside the values still holds kMapSentinel.
  bool PaddingIntact() const { return buffer_.PaddingHolds(kMapSentinel); }

 private:
  ImageBuffer buffer_;
};

}  // namespace vadozadi::test
