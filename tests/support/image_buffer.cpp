// SPDX-License-Identifier: MIT
// An Image (or ScalarMap) over bytes of its own, so no test sets row_bytes and data by hand.
#include "tests/support/image_buffer.h"

#include <cstring>

namespace vadozadi::test {

// Lays out pixel rows in an owned vector and points an Image at them. With width 3, 4 bytes a
// pixel, padding 8 and height 2, the stride is 20 and the vector holds 41 bytes; bottom-up puts
// data at offset 20 with row_bytes -20, so row 1 begins at offset 0. Copies rebase that pointer,
// and the readers go through Row, which follows either direction.
ImageBuffer ImageBuffer::Make(std::int32_t bytes_per_pixel, std::int32_t width, std::int32_t height,
                              std::int32_t row_padding, std::byte fill, bool bottom_up) {
  ImageBuffer owned;
  owned.bytes_per_pixel = bytes_per_pixel;
  const std::int32_t stride = width * bytes_per_pixel + row_padding;
  // One byte more, so that even an empty image has an address of its own.
  owned.bytes.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) + 1, fill);
  owned.image.data = owned.bytes.data();
  if (bottom_up && height > 0) {
    owned.image.data = owned.bytes.data() + static_cast<std::ptrdiff_t>(stride) * (height - 1);
  }
  owned.image.row_bytes = bottom_up ? -stride : stride;
  owned.image.width = width;
  owned.image.height = height;
  owned.image.flags = bytes_per_pixel == 8 ? kImageFlagDeep : 0;
  return owned;
}

ImageBuffer::ImageBuffer(const ImageBuffer& other)
    : bytes(other.bytes), image(other.image), bytes_per_pixel(other.bytes_per_pixel) {
  // Keeps the same offset into the new vector; the plain member copy above still points at other's
  // bytes.
  if (other.image.data != nullptr && !other.bytes.empty()) {
    image.data =
        bytes.data() + (static_cast<const std::byte*>(other.image.data) - other.bytes.data());
  }
}

ImageBuffer& ImageBuffer::operator=(const ImageBuffer& other) {
  // The temporary does the rebasing, and moving its vector keeps the heap block, so its data
  // pointer stays right.
  if (this != &other) *this = ImageBuffer(other);
  return *this;
}

std::vector<float> ImageBuffer::Floats() const {
  std::vector<float> values;
  for (std::int32_t y = 0; y < image.height; ++y) {
    for (std::int32_t x = 0; x < image.width; ++x) {
      float value;
      std::memcpy(&value, Row(y) + static_cast<std::ptrdiff_t>(x) * 4, sizeof value);
      values.push_back(value);
    }
  }
  return values;
}

bool ImageBuffer::PaddingHolds(std::byte fill) const {
  const std::int32_t stride = image.row_bytes < 0 ? -image.row_bytes : image.row_bytes;
  for (std::int32_t y = 0; y < image.height; ++y) {
    for (std::int32_t b = image.width * bytes_per_pixel; b < stride; ++b) {
      if (Row(y)[b] != fill) return false;
    }
  }
  return true;
}

}  // namespace vadozadi::test
