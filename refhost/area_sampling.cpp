// SPDX-License-Identifier: MIT
// Area sampling and scale-to-fit copy, exact and deterministic at every depth.
#include "refhost/area_sampling.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "refhost/errors.h"

namespace vadozadi::refhost {

namespace {

// Computes area means and nearest-centre scaled copies on 16.16 fixed-point coordinates, where
// 65536 is one pixel and 32768 half of one. A sample first turns each axis into an index span,
// then sums the part of it that lies inside the image and divides by the size of the whole span,
// so outside pixels weigh in as zeros. The three public samplers share one template and differ
// only in pixel type. The copy checks its rectangles before touching memory and then works row by
// row.
constexpr std::int64_t kOne = 65536;
constexpr std::int64_t kHalf = 32768;

// Floor of a / b for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // Division in C++ truncates toward zero, so a negative inexact quotient needs one less: -1 /
  // 65536 gives 0 with remainder -1, and the floor is -1.
  std::int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// Ceiling of a / b for b > 0.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// Chooses the accumulator by depth: 64-bit integers keep the 8 and 16 bit sums exact, double
// serves float pixels.
template <class Pixel>
struct SampleTraits;
template <>
struct SampleTraits<Pixel8> {
  using Sum = std::uint64_t;
};
template <>
struct SampleTraits<Pixel16> {
  using Sum = std::uint64_t;
};
template <>
struct SampleTraits<PixelF> {
  using Sum = double;
};

template <class Pixel>
ErrorCode SampleArea(const Image& source, Fixed x, Fixed y, Fixed x_radius, Fixed y_radius,
                     Pixel* dst, std::int32_t* pixel_count) {
  if (dst == nullptr) return kErrBadArgument;
  using Sum = typename SampleTraits<Pixel>::Sum;
  const SampleSpan xs = SampleAxisSpan(x, x_radius);
  const SampleSpan ys = SampleAxisSpan(y, y_radius);
  // Counted before clipping to the image, which is what makes pixels outside it darken the mean.
  const std::int64_t count = (xs.last - xs.first + 1) * (ys.last - ys.first + 1);
  if (pixel_count != nullptr) {
    *pixel_count = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
  }
  std::array<Sum, 4> sum{};
  // Without pixels the upper bounds become -1, below any lower bound, so the loops do not run and
  // the result is all zero.
  const bool has_pixels = source.data != nullptr && source.width > 0 && source.height > 0;
  const std::int64_t x0 = std::max<std::int64_t>(xs.first, 0);
  const std::int64_t x1 = has_pixels ? std::min<std::int64_t>(xs.last, source.width - 1) : -1;
  const std::int64_t y0 = std::max<std::int64_t>(ys.first, 0);
  const std::int64_t y1 = has_pixels ? std::min<std::int64_t>(ys.last, source.height - 1) : -1;
  for (std::int64_t j = y0; j <= y1; ++j) {
    // Steps in bytes, not pixels, because row_bytes may be larger than the width times the pixel
    // size.
    const auto* row =
        reinterpret_cast<const Pixel*>(static_cast<const std::byte*>(source.data) +
                                       j * static_cast<std::int64_t>(source.row_bytes));
    for (std::int64_t i = x0; i <= x1; ++i) {
      const Pixel& p = row[i];
      sum[0] += static_cast<Sum>(p.alpha);
      sum[1] += static_cast<Sum>(p.red);
      sum[2] += static_cast<Sum>(p.green);
      sum[3] += static_cast<Sum>(p.blue);
    }
  }
  using Channel = decltype(Pixel::alpha);
  std::array<Channel, 4> mean{};
  for (int c = 0; c < 4; ++c) {
    if constexpr (std::is_same_v<Sum, double>) {
      mean[c] = static_cast<Channel>(sum[c] / static_cast<double>(count));
    } else {
      // Adding half the count rounds to nearest: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
      // One pixel of 200 inside a span of 4 gives (200 + 2) / 4 = 50.
      const auto n = static_cast<std::uint64_t>(count);
      mean[c] = static_cast<Channel>((sum[c] + n / 2) / n);
    }
  }
  *dst = Pixel{mean[0], mean[1], mean[2], mean[3]};
  return kErrNone;
}

}  // namespace

SampleSpan SampleAxisSpan(Fixed coordinate, Fixed radius) {
  // Widened to 64 bits so that adding and subtracting the radius cannot overflow.
  const std::int64_t c = coordinate;
  const std::int64_t r = std::max<std::int64_t>(radius, 0);
  // Centres i + 1/2 with |i * 65536 + 32768 - c| <= r.
  const std::int64_t first = CeilDiv(c - r - kHalf, kOne);
  // With c = 98304 (1.5) and r = 65536 (1.0), first is ceil(0 / 65536) = 0 and last is
  // floor(131072 / 65536) = 2: three pixels, both end centres lying exactly on the border.
  const std::int64_t last = FloorDiv(c + r - kHalf, kOne);
  // No centre in reach: c = 131072 (2.0) with r = 16384 (0.25) gives first 2 and last 1, so pixel
  // 2 alone is taken. The span is thus never empty and the count never zero.
  if (first > last) {
    const std::int64_t under = FloorDiv(c, kOne);
    return {under, under};
  }
  return {first, last};
}

ErrorCode SampleArea8(const Image& source, Fixed x, Fixed y, Fixed x_radius, Fixed y_radius,
                      Pixel8* dst, std::int32_t* pixel_count) {
  return SampleArea(source, x, y, x_radius, y_radius, dst, pixel_count);
}

ErrorCode SampleArea16(const Image& source, Fixed x, Fixed y, Fixed x_radius, Fixed y_radius,
                       Pixel16* dst, std::int32_t* pixel_count) {
  return SampleArea(source, x, y, x_radius, y_radius, dst, pixel_count);
}

ErrorCode SampleAreaFloat(const Image& source, Fixed x, Fixed y, Fixed x_radius, Fixed y_radius,
                          PixelF* dst, std::int32_t* pixel_count) {
  return SampleArea(source, x, y, x_radius, y_radius, dst, pixel_count);
}

ErrorCode CopyScaled(const Image& src, Image& dst, const Rect* src_rect, const Rect* dst_rect,
                     std::int32_t bytes_per_pixel) {
  const Rect s = src_rect != nullptr ? *src_rect : Rect{0, 0, src.width, src.height};
  const Rect d = dst_rect != nullptr ? *dst_rect : Rect{0, 0, dst.width, dst.height};
  auto inside = [](const Rect& r, const Image& image) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
           r.right <= image.width && r.bottom <= image.height;
  };
  // Inverted rectangles are refused here, so the widths and heights below are not negative.
  if (!inside(s, src) || !inside(d, dst) || bytes_per_pixel <= 0) return kErrBadArgument;
  const std::int64_t sw = s.right - s.left, sh = s.bottom - s.top;
  const std::int64_t dw = d.right - d.left, dh = d.bottom - d.top;
  // An empty destination succeeds before the source or the data pointers are looked at, and keeps
  // zero out of the divisors below.
  if (dw == 0 || dh == 0) return kErrNone;
  if (sw == 0 || sh == 0 || src.data == nullptr || dst.data == nullptr) return kErrBadArgument;
  const auto bpp = static_cast<std::size_t>(bytes_per_pixel);
  for (std::int64_t y = 0; y < dh; ++y) {
    // The quotient stays below sh, as 2 * y + 1 is less than 2 * dh, so the row lies inside the
    // source rectangle.
    const std::int64_t sy = s.top + (2 * y + 1) * sh / (2 * dh);
    const auto* src_row =
        static_cast<const std::byte*>(src.data) + sy * static_cast<std::int64_t>(src.row_bytes);
    auto* dst_row =
        static_cast<std::byte*>(dst.data) + (d.top + y) * static_cast<std::int64_t>(dst.row_bytes);
    // With equal widths the formula below gives sx = s.left + x, so the row can move in one piece;
    // memmove also allows the two row ranges to overlap.
    if (sw == dw) {
      std::memmove(dst_row + static_cast<std::size_t>(d.left) * bpp,
                   src_row + static_cast<std::size_t>(s.left) * bpp,
                   static_cast<std::size_t>(dw) * bpp);
      continue;
    }
    for (std::int64_t x = 0; x < dw; ++x) {
      // Shrinking 4 to 2 takes source offsets 1 and 3; stretching 2 to 4 takes 0, 0, 1, 1.
      const std::int64_t sx = s.left + (2 * x + 1) * sw / (2 * dw);
      std::memcpy(dst_row + static_cast<std::size_t>(d.left + x) * bpp,
                  src_row + static_cast<std::size_t>(sx) * bpp, bpp);
    }
  }
  return kErrNone;
}

}  // namespace vadozadi::refhost
