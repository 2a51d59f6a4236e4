// SPDX-License-Identifier: MIT
// PNG files written on several threads: the rows deflated in horizontal bands at once, the
// bands joined into one zlib stream (each band but the last ended by a full flush, the
// Adler-32 checksums combined), framed as one standard PNG with our own chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/image_file_common.h"

namespace vadozadi::tools {

// The picture as the encoder asks for it: any row, from several threads at once.
struct PngPicture {
  std::int32_t width = 0, height = 0;
  int channels = 4;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int bits = 8;      // 8 or 16
  // Fills row y's width * channels samples at `out`, 16-bit samples big-endian as PNG stores
  // them. Must be safe to call on several threads at once.
  std::function<void(std::int32_t y, std::uint8_t* out)> row;
};

struct PngSettings {
  int level = 4;               // zlib's deflate level, 0 to 9
  int threads = 0;             // bands compressed at once; 0: the CPUs the run may use
  std::size_t band_bytes = 0;  // raw bytes a band holds at least; 0: the encoder's choice
  const ImageMetadata* metadata = nullptr;  // ICC profile as iCCP, resolution as pHYs
  FileProgress progress;
};

// Writes the file's bytes, in order, through `write` (always on the calling thread): the
// signature, IHDR, iCCP and pHYs where the metadata has them, one IDAT per band, IEND. Every
// row has filter type 0 (none). Throws std::runtime_error when zlib fails, and passes on what
// `write` throws.
void EncodePng(const PngPicture& picture, const PngSettings& settings,
               const std::function<void(const void* bytes, std::size_t size)>& write);

// The deflate level of a PNG's --compression setting: empty is 4, else "zip:N" or "N" with N
// from 0 to 9. Throws UsageError for anything else.
int PngLevel(const std::string& compression);

}  // namespace vadozadi::tools
