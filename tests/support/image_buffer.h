// SPDX-License-Identifier: MIT
// An Image (or ScalarMap) over bytes of its own, so no test sets row_bytes and data by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "hostapi/host_interface.h"

namespace vadozadi::test {

// Rows of width pixels and row_padding bytes more, so strides are never width x pixel size;
// bottom_up stores row 0 last, with a negative stride. Every byte starts as fill, so the bytes
// no pixel covers show a stray write. A copy points at its own bytes.
struct ImageBuffer {
  std::vector<std::byte> bytes;
  Image image{};
  std::int32_t bytes_per_pixel = 0;

  static ImageBuffer Make(std::int32_t bytes_per_pixel, std::int32_t width, std::int32_t height,
                          std::int32_t row_padding = 8, std::byte fill = std::byte{0},
                          bool bottom_up = false);

  ImageBuffer() = default;
  ImageBuffer(const ImageBuffer& other);
  ImageBuffer& operator=(const ImageBuffer& other);
  ImageBuffer(ImageBuffer&&) noexcept = default;
  ImageBuffer& operator=(ImageBuffer&&) noexcept = default;

  std::byte* Row(std::int32_t y) const {
    return static_cast<std::byte*>(image.data) +
           static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(image.row_bytes);
  }
  template <class Pixel>
  Pixel& At(std::int32_t x, std::int32_t y) const {
    return *reinterpret_cast<Pixel*>(Row(y) + static_cast<std::ptrdiff_t>(x) * bytes_per_pixel);
  }
  template <class Pixel>
  void Fill(const std::function<Pixel(std::int32_t x, std::int32_t y)>& pixel) {
    for (std::int32_t y = 0; y < image.height; ++y) {
      for (std::int32_t x = 0; x < image.width; ++x) At<Pixel>(x, y) = pixel(x, y);
    }
  }
  // The first width x height floats of a map, row by row.
  std::vector<float> Floats() const;
  // True when every byte after each row's pixels still holds fill.
  bool PaddingHolds(std::byte fill) const;
};

}  // namespace vadozadi::test
