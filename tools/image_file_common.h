// SPDX-License-Identifier: MIT
// What reading and writing image files share: the metadata an output keeps, progress, and the
// small text helpers for extensions and the image library's messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vadozadi::tools {

// The input's metadata that the output keeps where its format carries it. Pixel values are
// never converted: a profile travels as bytes, an orientation as a tag.
struct ImageMetadata {
  std::vector<std::uint8_t> icc_profile;
  int orientation = 0;  // EXIF orientation 1..8; 0 when the file has none
  float x_resolution = 0, y_resolution = 0;
  std::string resolution_unit;  // as OpenImageIO names it: "in", "cm", "m" or "none"
  std::int32_t channels = 0;    // the input's: 1 or 3 (no alpha) give an RGB output; 0 unknown
  bool half = false;            // the input held 16-bit floats: a float EXR output does too
};

// Called with the part done, 0 to 1, while a large file is read or written.
using FileProgress = std::function<void(float done)>;

// The path's extension with its dot, in lower case: ".png", ".tif"; empty when it has none.
std::string Extension(const std::string& path);
// The extension without its dot: "png", "tif".
std::string FormatHint(const std::string& path);
// The first line of a library's message, without trailing blanks; "unknown error" if empty.
std::string CleanError(std::string text);

}  // namespace vadozadi::tools
