// SPDX-License-Identifier: MIT
// Depth traits and image addressing shared by every engine stage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hostapi/host_interface.h"

namespace vadozadi {

// 257 sampled colours and a copy of the last one, so blending at the top stays inside.
inline constexpr int kPaletteSampleCount = 257;
inline constexpr int kPaletteSize = 258;

template <class Pixel>
using Palette = std::array<Pixel, kPaletteSize>;

// A ScalarMap is an "argb" Image whose every 4-byte pixel holds one float.
using ScalarMap = Image;

// Which form of a per-pixel stage runs: the vector one where the target has it (SSE2 on
// x86-64), or the plain scalar one, built on every target. Both give the same bits; the tests
// compare them, and renders use the vector form.
enum class PixelLoop : std::uint8_t { kVector, kScalar };

template <class Pixel>
struct PixelTraits;

template <>
struct PixelTraits<Pixel8> {
  using Channel = std::uint8_t;
  static constexpr PixelFormat kFormat = kPixelFormat8;
};
template <>
struct PixelTraits<Pixel16> {
  using Channel = std::uint16_t;
  static constexpr PixelFormat kFormat = kPixelFormat16;
};
template <>
struct PixelTraits<PixelF> {
  using Channel = float;
  static constexpr PixelFormat kFormat = kPixelFormatFloat;
};

// Start of row y; the offset is a signed 64-bit product so large or upside-down images work.
inline std::byte* RowAddress(const Image& image, std::int32_t y) {
  return static_cast<std::byte*>(image.data) +
         static_cast<std::int64_t>(y) * static_cast<std::int64_t>(image.row_bytes);
}

template <class T>
inline T* PixelAddress(const Image& image, std::int32_t x, std::int32_t y) {
  return reinterpret_cast<T*>(RowAddress(image, y) +
                              static_cast<std::int64_t>(x) * static_cast<std::int64_t>(sizeof(T)));
}

}  // namespace vadozadi
