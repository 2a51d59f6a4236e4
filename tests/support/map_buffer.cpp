// SPDX-License-Identifier: MIT
// A float map over bytes of its own for the smoothing tests.
#include "tests/support/map_buffer.h"

#include <bit>
#include <cstring>
#include <random>

namespace vadozadi::test {

// Builds maps of 4-byte floats on an ImageBuffer whose bytes all start as the sentinel. The
// factories size a map first and then write each cell through Set, which leaves the row padding
// untouched for PaddingIntact to check later. Get and Set share one address formula and copy
// bytes, so a value keeps its exact bit pattern on the way in and out.
MapBuffer::MapBuffer(std::int32_t width, std::int32_t height, std::int32_t padding, bool bottom_up)
    : buffer_(ImageBuffer::Make(4, width, height, padding, kMapSentinel, bottom_up)) {
  buffer_.image.flags = 0;
}

MapBuffer MapBuffer::FromRows(const std::vector<std::vector<float>>& rows, std::int32_t padding,
                              bool bottom_up) {
  // The first row sets the width, so rows must not be empty and no later row may be shorter than
  // the first.
  MapBuffer map(static_cast<std::int32_t>(rows.front().size()),
                static_cast<std::int32_t>(rows.size()), padding, bottom_up);
  for (std::int32_t y = 0; y < map.height(); ++y) {
    for (std::int32_t x = 0; x < map.width(); ++x) {
      map.Set(x, y, rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
    }
  }
  return map;
}

MapBuffer MapBuffer::Pattern(std::int32_t width, std::int32_t height, std::int32_t padding,
                             bool bottom_up) {
  MapBuffer map(width, height, padding, bottom_up);
  std::uint32_t state = 12345;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform. The
      // first state is 3554416254; its upper half, 54236, leaves 9 modulo 257, so the first cell
      // is 9 / 256.
      state = state * 1103515245u + 12345u;
      map.Set(x, y, static_cast<float>((state >> 16) % 257u) / 256.0f);
    }
  }
  return map;
}

MapBuffer MapBuffer::Random(std::int32_t width, std::int32_t height, std::int32_t padding,
                            bool bottom_up, MapValues values, std::uint32_t seed) {
  MapBuffer map(width, height, padding, bottom_up);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
  std::uniform_int_distribution<int> kind(0, 19);
  std::uniform_int_distribution<std::uint32_t> mantissa(1, 0x7FFFFF);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      float value = 0.0f;
      switch (values) {
        case MapValues::kNegativeZero:
          value = -0.0f;
          break;
        case MapValues::kWideRange:
          value = wide(random);
          break;
        case MapValues::kMixed:
          // Of 20 equally likely kinds, three are special and the other 17 fall to the plain 0..1
          // draw.
          switch (kind(random)) {
            case 0:
              value = -0.0f;
              break;
            case 1:
              // A nonzero mantissa under a zero sign and exponent is a positive subnormal.
              value = std::bit_cast<float>(mantissa(random));
              break;
            case 2:
              value = -unit(random) * 4.0f;
              break;
            default:
              value = unit(random);
              break;
          }
          break;
      }
      map.Set(x, y, value);
    }
  }
  return map;
}

float MapBuffer::Get(std::int32_t x, std::int32_t y) const {
  float value;
  std::memcpy(&value, buffer_.Row(y) + static_cast<std::ptrdiff_t>(x) * 4, sizeof value);
  return value;
}

void MapBuffer::Set(std::int32_t x, std::int32_t y, float value) {
  std::memcpy(buffer_.Row(y) + static_cast<std::ptrdiff_t>(x) * 4, &value, sizeof value);
}

// Comparing bits tells -0 from 0, which float equality does not, and lets equal NaN patterns
// match.
std::vector<std::uint32_t> MapBuffer::ValueBits() const {
  std::vector<std::uint32_t> bits;
  for (std::int32_t y = 0; y < height(); ++y) {
    for (std::int32_t x = 0; x < width(); ++x)
      bits.push_back(std::bit_cast<std::uint32_t>(Get(x, y)));
  }
  return bits;
}

}  // namespace vadozadi::test
