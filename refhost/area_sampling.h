// SPDX-License-Identifier: MIT
// The host's pixel services as plain functions: area sampling and scale-to-fit copy.
#pragma once

#include <cstdint>

#include "hostapi/host_interface.h"

namespace vadozadi::refhost {

// Area sampling, one rule at every depth, in exact integer arithmetic on the Fixed inputs:
// - Pixel (i, j) covers [i, i+1) x [j, j+1); its centre is (i + 1/2, j + 1/2).
// - Along each axis the sample takes the pixels whose centres lie within the closed interval
//   [c - r, c + r] around the coordinate c with that axis's radius r (a negative radius counts
//   as 0). When no centre lies within it (a radius below half a pixel), the sample takes the
//   one pixel under the point, floor(c).
// - The result is the mean of the pixels of the square so formed, all four channels alike.
//   Pixels outside the source count as transparent black (all channels 0) and are counted.
// - 8 and 16 bits: the channel sums are exact integers and the mean is rounded to nearest,
//   halves up: (sum + count / 2) / count. Float: the sum in double, row by row from the top and
//   left to right, divided by the count and rounded once to float.
// The record's area field is not used: the count of pixels is the area.
// pixel_count receives that count when not null.
ErrorCode SampleArea8(const Image& source, Fixed x, Fixed y, Fixed x_radius, Fixed y_radius,
                      Pixel8* dst, std::int32_t* pixel_count = nullptr);
ErrorCode SampleArea16(const Image& source, Fixed x, Fixed y, Fixed x_radius, Fixed y_radius,
                       Pixel16* dst, std::int32_t* pixel_count = nullptr);
ErrorCode SampleAreaFloat(const Image& source, Fixed x, Fixed y, Fixed x_radius, Fixed y_radius,
                          PixelF* dst, std::int32_t* pixel_count = nullptr);

// The index range [first, last] along one axis that the rule above takes.
struct SampleSpan {
  std::int64_t first;
  std::int64_t last;
};
SampleSpan SampleAxisSpan(Fixed coordinate, Fixed radius);

// Copies the source rectangle into the destination rectangle (null: the whole image), scaled
// to fit by nearest pixel centre: destination pixel x of a span of width dw takes source pixel
// sx0 + floor((2 * (x - dx0) + 1) * sw / (2 * dw)), the same in y, so equal sizes copy pixel
// for pixel. Both images must have the pixel size bytes_per_pixel. Returns kErrBadArgument for an
// image without pixels or a rectangle that is inverted or reaches outside its image.
ErrorCode CopyScaled(const Image& src, Image& dst, const Rect* src_rect, const Rect* dst_rect,
                     std::int32_t bytes_per_pixel);

}  // namespace vadozadi::refhost
