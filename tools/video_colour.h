// SPDX-License-Identifier: MIT
// The colour description of a clip (primaries, transfer, matrix, range, as FFmpeg numbers them)
// and the one rule for what an untagged clip is taken to be, shared by reading and writing.
#pragma once

#include <cstdint>

namespace vadozadi::tools {

// AVColorPrimaries, AVColorTransferCharacteristic, AVColorSpace and AVColorRange values; 2
// (primaries, transfer, matrix) and 0 (range) are "unspecified".
struct VideoColour {
  int primaries = 2;
  int transfer = 2;
  int matrix = 2;
  int range = 0;
  bool operator==(const VideoColour&) const = default;
};

// What a clip is taken to be where its tags say nothing, field by field: a picture wider than
// 1024 or taller than 576 lines is HD (BT.709 primaries, transfer and matrix), a 576-line one
// PAL SD (BT.470BG primaries and matrix, BT.709 transfer), smaller ones NTSC SD (SMPTE 170M);
// YUV samples are limited range, RGB full range. `yuv` tells which the samples are.
VideoColour ImpliedColour(VideoColour tagged, std::int32_t width, std::int32_t height, bool yuv);

// The colour of stills and sequences: sRGB (BT.709 primaries, IEC 61966-2-1 transfer), and
// the matrix and range of `ImpliedColour` for their size, should they be written as YUV.
VideoColour StillColour(std::int32_t width, std::int32_t height);

}  // namespace vadozadi::tools
