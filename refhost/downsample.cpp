// SPDX-License-Identifier: MIT
// Layers at a preview resolution: nearest-centre scaling by the host's own copy rule.
#include "refhost/downsample.h"

#include <cstring>

#include "refhost/errors.h"

namespace vadozadi::refhost {

namespace {

// Adding d - 1 before the division rounds up: length 101 at 1/2 gives (101 + 1) / 2 = 51. The
// arithmetic is 64-bit because length * num can exceed 32 bits.
std::int32_t ScaledLength(std::int32_t length, Ratio factor) {
  if (length <= 0) return 0;
  const auto n = static_cast<std::int64_t>(factor.num);
  const auto d = static_cast<std::int64_t>(factor.den);
  const std::int64_t scaled = (static_cast<std::int64_t>(length) * n + d - 1) / d;
  return static_cast<std::int32_t>(scaled < 1 ? 1 : scaled);
}

// The full-resolution index under the centre of scaled index i.
std::int32_t SourceIndex(std::int32_t i, std::int32_t scaled, std::int32_t full) {
  // With full 5 and scaled 3 the indices are 5/6 = 0, 15/6 = 2 and 25/6 = 4. For i < scaled the
  // result stays below full, so Row and the column offset remain inside the source.
  return static_cast<std::int32_t>((2 * static_cast<std::int64_t>(i) + 1) * full /
                                   (2 * static_cast<std::int64_t>(scaled)));
}

}  // namespace

// The sign test comes first, so the cast to unsigned only sees a positive numerator.
bool IsPreviewFactor(Ratio factor) {
  return factor.num > 0 && factor.den > 0 && static_cast<std::uint32_t>(factor.num) <= factor.den;
}

LayerSize DownsampledSize(std::int32_t width, std::int32_t height, Ratio fx, Ratio fy) {
  // This also keeps a zero denominator away from the division in ScaledLength.
  if (!IsPreviewFactor(fx) || !IsPreviewFactor(fy)) {
    throw HostError("downsample factor " + std::to_string(fx.num) + "/" + std::to_string(fx.den) +
                    "," + std::to_string(fy.num) + "/" + std::to_string(fy.den) +
                    " is not between 0 and 1");
  }
  return {ScaledLength(width, fx), ScaledLength(height, fy)};
}

OwnedImage Downsample(const OwnedImage& image, Ratio fx, Ratio fy) {
  const LayerSize size = DownsampledSize(image.width(), image.height(), fx, fy);
  // Sizes are compared, not factors: a 1x1 layer at 1/2 also ends here. With equal sizes
  // SourceIndex maps each index to itself, so the loop would copy the same pixels.
  if (size.width == image.width() && size.height == image.height()) return image;
  OwnedImage scaled(size.width, size.height, image.depth());
  const std::size_t bytes = static_cast<std::size_t>(BytesPerPixel(image.depth()));
  for (std::int32_t y = 0; y < size.height; ++y) {
    const std::byte* from = image.Row(SourceIndex(y, size.height, image.height()));
    std::byte* to = scaled.Row(y);
    for (std::int32_t x = 0; x < size.width; ++x) {
      const auto sx = static_cast<std::size_t>(SourceIndex(x, size.width, image.width()));
      std::memcpy(to + static_cast<std::size_t>(x) * bytes, from + sx * bytes, bytes);
    }
  }
  return scaled;
}

double DownsampleCoordinate(double value, Ratio factor) {
  return value * static_cast<double>(factor.num) / static_cast<double>(factor.den);
}

}  // namespace vadozadi::refhost
