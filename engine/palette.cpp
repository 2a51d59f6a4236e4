// SPDX-License-Identifier: MIT
// The colour ramp: 257 area samples along the line from "Sample A" to "Sample B".
#include "engine/palette.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vadozadi {
namespace {

constexpr double kFixedToPixels = 1.0 / 65536.0;
constexpr double kPixelsToFixed = 65536.0;
// A turn of 360 degrees moves the ramp by 256 positions: the double nearest to 256/360.
constexpr double kPhaseToPositions = 0.7111111111111111;
constexpr double kSingleStepsPerLine = 257.0;
constexpr double kSinglePeriod = 257.0;
constexpr double kDoublePeriod = 128.5;

// Truncates toward zero like a cast, but saturates instead of being undefined: values beyond
// the range of int32 become its nearest end, NaN becomes 0.
std::int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 2147483648.0) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= -2147483649.0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// (2r)^2 in Fixed square pixels; a radius above 5931641 (about 90.5 pixels) would overflow
// Fixed, so the area saturates at the largest Fixed instead of wrapping.
Fixed SamplingArea(std::int32_t radius) {
  const std::int64_t square = static_cast<std::int64_t>(radius) * radius;
  const std::int64_t area = 4 * (square / 65536);  // square >= 0: division floors
  if (area > std::numeric_limits<Fixed>::max()) {
    return std::numeric_limits<Fixed>::max();
  }
  return static_cast<Fixed>(area);
}

}  // namespace

template <class Pixel>
ErrorCode BuildPalette(const InputData& in_data, const Image* source, FixedPoint sample_a,
                       FixedPoint sample_b, double phase, std::int32_t color_loop,
                       AreaSampleFunction<Pixel> sample, Palette<Pixel>& palette) {
  const double ax = sample_a.x * kFixedToPixels;
  const double ay = sample_a.y * kFixedToPixels;
  const double bx = sample_b.x * kFixedToPixels;
  const double by = sample_b.y * kFixedToPixels;

  double sx = (bx - ax) / kSingleStepsPerLine;
  double sy = (by - ay) / kSingleStepsPerLine;

  // Twice the length of one single step, whatever the loop mode.
  const double length = in_data.utils->square_root(sy * sy + sx * sx);
  const std::int32_t radius = TruncateToInt32(length * 2.0 * kPixelsToFixed);

  SamplingRecord record{};
  record.x_radius = radius;
  record.y_radius = radius;
  record.area = SamplingArea(radius);
  record.source = source;

  const double offset = phase * kPhaseToPositions;

  // "ABA" and "BAB" go there and back within the 257 entries, with steps twice as long.
  const bool round_trip = color_loop > 2;
  double period = kSinglePeriod;
  if (round_trip) {
    period = kDoublePeriod;
    sx = sx + sx;
    sy = sy + sy;
  }

  ErrorCode combined = kErrNone;
  for (int i = 0; i < kPaletteSampleCount; ++i) {
    const double w = static_cast<double>(i) + offset;
    const std::int32_t q = TruncateToInt32(w / period);
    const double m = w - static_cast<double>(q) * period;
    double c = m;
    // The period number is floor(w / period); 64 bits so that q - 1 cannot overflow.
    std::int64_t period_number = q;
    if (m < 0.0) {
      c = m + period;
      period_number = static_cast<std::int64_t>(q) - 1;
    }
    // Odd in the mathematical sense: a negative phase gives negative period numbers, for
    // which the C++ remainder is -1, not 1.
    const bool odd_period = period_number % 2 != 0;
    if (round_trip && odd_period) {
      c = period - c;
    } else if (color_loop == kLoopBA) {
      c = period - c;
    }
    if (color_loop == kLoopBAB) {
      c = period - c;
    }
    const Fixed x = TruncateToInt32((c * sx + ax) * kPixelsToFixed);
    const Fixed y = TruncateToInt32((c * sy + ay) * kPixelsToFixed);
    // Every call is made whatever the earlier ones returned.
    combined |= sample(in_data.effect_ref, x, y, &record, &palette[static_cast<std::size_t>(i)]);
  }
  palette[kPaletteSize - 1] = palette[kPaletteSampleCount - 1];
  return combined;
}

template ErrorCode BuildPalette<Pixel8>(const InputData&, const Image*, FixedPoint, FixedPoint,
                                        double, std::int32_t, AreaSampleFunction<Pixel8>,
                                        Palette<Pixel8>&);
template ErrorCode BuildPalette<Pixel16>(const InputData&, const Image*, FixedPoint, FixedPoint,
                                         double, std::int32_t, AreaSampleFunction<Pixel16>,
                                         Palette<Pixel16>&);
template ErrorCode BuildPalette<PixelF>(const InputData&, const Image*, FixedPoint, FixedPoint,
                                        double, std::int32_t, AreaSampleFunction<PixelF>,
                                        Palette<PixelF>&);

}  // namespace vadozadi
