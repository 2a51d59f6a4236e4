// SPDX-License-Identifier: MIT
// The pictures the preview page shows, as PNG: the pixels EncodePng writes (8 bits, else 16
// bits with the same mapping), in less time. The bytes only cross the loopback, so they are
// not compressed (stored deflate blocks, which the browser also decodes fastest: docs/speed.md),
// are packed in bands of rows on several threads, and leave out alpha when every pixel is
// opaque. Save writes with the file writer, not this.
#pragma once

#include <string>

#include "refhost/image.h"
#include "refhost/iteration_pool.h"

namespace vadozadi::tools {

// Throws RunError when zlib fails (out of memory).
std::string EncodePagePng(const refhost::OwnedImage& image, refhost::IterationPool& pool);

}  // namespace vadozadi::tools
