// SPDX-License-Identifier: MIT
// PNG files decoded the fast way: libpng reads the chunks before the pixels (so the metadata
// and every check on them are the library's own), libdeflate inflates all the pixel data in
// one call (checking its Adler-32), and the rows are unfiltered here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/image_file_common.h"

namespace vadozadi::tools {

// The file's rows unfiltered: row y's samples (16-bit ones big-endian) at
// data[y * stride + 1], each row after the byte that held its filter type.
struct PngRows {
  std::int32_t width = 0, height = 0;
  int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int bits = 0;      // 8 or 16
  std::size_t stride = 0;
  std::vector<std::uint8_t> data;
  ImageMetadata metadata;  // as OpenImageIO reads it: ICC profile, eXIf orientation, pHYs
  const std::uint8_t* Row(std::int32_t y) const { return data.data() + y * stride + 1; }
};

// Called with the header before any pixel is inflated; throws to refuse the file (memory).
using PngHeaderCheck =
    std::function<void(std::int32_t width, std::int32_t height, int channels, int bits)>;

// The decoded file, or none when this reader does not take it: palette, fewer than 8 bits,
// interlacing, transparency chunks, metadata it would not read as OpenImageIO does, and every
// file with anything wrong (a bad signature, CRC, stream or filter; truncation). Those go to
// OpenImageIO, whose refusal and message are the ones users see for a bad file.
std::optional<PngRows> DecodePng(const std::vector<std::uint8_t>& file,
                                 const PngHeaderCheck& check);

}  // namespace vadozadi::tools
