// SPDX-License-Identifier: MIT
// Layers at a preview resolution: the sizes and pixels a host hands the effect when it renders
// at a downsample factor below full resolution.
#pragma once

#include <cstdint>

#include "hostapi/host_interface.h"
#include "refhost/image.h"

namespace vadozadi::refhost {

struct LayerSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A factor N/D with 0 < N <= D: a preview is never larger than full resolution.
bool IsPreviewFactor(Ratio factor);

// The size of a w x h layer at factors fx, fy: ceil(w * N / D), ceil(h * N / D), at least one
// pixel along each axis of a non-empty layer, so every full-resolution pixel lies under one.
LayerSize DownsampledSize(std::int32_t width, std::int32_t height, Ratio fx, Ratio fy);

// The layer at factors fx, fy: each pixel of the smaller image is the full-resolution pixel
// whose centre is nearest to its own centre mapped back, x -> floor((2x + 1) * W / (2w)) (the
// same in y), exactly the host's scale-to-fit copy rule. Pixels are copied bit for bit, so no
// depth rounds differently. Full resolution (1/1 or N/N) returns a plain copy.
OwnedImage Downsample(const OwnedImage& image, Ratio fx, Ratio fy);

// A position in full-resolution pixels as it lies on the downsampled layer: v * N / D.
double DownsampleCoordinate(double value, Ratio factor);

}  // namespace vadozadi::refhost
