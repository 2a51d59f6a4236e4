// SPDX-License-Identifier: MIT
// ffmpeg before 6.1 hands frei0r filters frames whose rows are padded (to 64 bytes on CPUs
// with AVX-512), although frei0r frames have packed rows; the filter cannot see the padding and
// shears the picture. The fault is the host's; the filter can only say so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vadozadi::frei0r {

// libavfilter's own version number (major << 16 | minor << 8 | micro) as avfilter_version()
// returns it, when the library is loaded in this process and visible to the global lookup.
std::optional<unsigned> LoadedAvfilterVersion();

// libavfilter 9.12.100 (FFmpeg 6.1) and later copy a padded frame into a packed one first.
inline constexpr unsigned kAvfilterPackedRowsVersion = (9u << 16) | (12u << 8) | 100u;

// Rows of 16 pixels (64 bytes) are never padded whatever the CPU.
inline constexpr std::int32_t kUnpaddedWidthMultiple = 16;

// The line to tell the user when a libavfilter of this version runs the filter on frames of
// this size, with the recipe that keeps the size; nothing when the frames arrive intact.
std::optional<std::string> PaddedRowsWarning(std::optional<unsigned> avfilter_version,
                                             std::int32_t width, std::int32_t height);

}  // namespace vadozadi::frei0r
