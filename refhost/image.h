// SPDX-License-Identifier: MIT
// Host-owned images at 8 bits, 16 bits and float, with poison fill, depth conversion and digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hostapi/host_interface.h"

namespace vadozadi::refhost {

enum class Depth : std::uint8_t { k8, k16, kFloat };

PixelFormat FormatOf(Depth depth);
std::optional<Depth> DepthOfFormat(PixelFormat format);
std::int32_t BytesPerPixel(Depth depth);
// The channel value of full intensity: 255, 32768 (not 65535) or 1.0.
double FullScale(Depth depth);
// "8", "16", "float".
const char* DepthName(Depth depth);
std::optional<Depth> ParseDepth(std::string_view text);
// The four characters of a format in memory order, e.g. "ae16"; unprintable bytes as '?'.
std::string_view FormatText(PixelFormat format, char (&buffer)[5]);

// What a freshly allocated host image holds unless it is cleared, so that pixels the module
// never writes stand out: bytes A5 A5 A5 7F per 4 bytes for "argb" (also a NaN when the
// 4 bytes are read as a float, as the scalar map does), 0xA5A5 per 16-bit channel (above the
// full scale of 32768, so no valid pixel), and the NaN with bits 0x7FA5A5A5 per float channel.
inline constexpr std::uint8_t kPoison8[4] = {0xA5, 0xA5, 0xA5, 0x7F};
inline constexpr std::uint16_t kPoison16 = 0xA5A5;
inline constexpr std::uint32_t kPoisonFloatBits = 0x7FA5A5A5u;

// The host's tag behind Image::host_reserved.
struct ImageTag {
  Depth depth = Depth::k8;
};

// How rows are laid out in memory.
struct ImageLayout {
  std::int32_t row_padding_bytes = 0;  // extra bytes after each row
  bool bottom_up = false;              // negative row stride: row 0 is last in memory
};

// Pixels owned by the host together with the Image record handed to the module. The record's
// host_reserved field points at the host's tag for the image (its depth), which is how the
// host answers the pixel-format query and knows which images are its own.
class OwnedImage {
 public:
  OwnedImage();
  // All bytes zero, padding included.
  OwnedImage(std::int32_t width, std::int32_t height, Depth depth, ImageLayout layout = {});
  OwnedImage(const OwnedImage& other);
  OwnedImage& operator=(const OwnedImage& other);
  OwnedImage(OwnedImage&& other) noexcept;
  OwnedImage& operator=(OwnedImage&& other) noexcept;
  ~OwnedImage();

  std::int32_t width() const { return record_.width; }
  std::int32_t height() const { return record_.height; }
  std::int32_t row_bytes() const { return record_.row_bytes; }
  Depth depth() const { return depth_; }
  PixelFormat format() const { return FormatOf(depth_); }
  ImageLayout layout() const { return layout_; }
  bool empty() const { return record_.data == nullptr; }

  // The record the module sees. Its data pointer is null for an image of no pixels.
  Image& record() { return record_; }
  const Image& record() const { return record_; }

  std::byte* Row(std::int32_t y);
  const std::byte* Row(std::int32_t y) const;
  // Pixel at (x, y) as the image's own pixel type: Pixel8, Pixel16 or PixelF.
  template <class Pixel>
  Pixel& At(std::int32_t x, std::int32_t y) {
    return reinterpret_cast<Pixel*>(Row(y))[x];
  }
  template <class Pixel>
  const Pixel& At(std::int32_t x, std::int32_t y) const {
    return reinterpret_cast<const Pixel*>(Row(y))[x];
  }
  // Channels of one pixel in memory order alpha, red, green, blue, in the depth's own units
  // (0..255, 0..32768, 0..1): exact for every depth.
  std::array<double, 4> Channels(std::int32_t x, std::int32_t y) const;
  void SetChannels(std::int32_t x, std::int32_t y, const std::array<double, 4>& argb);

  void FillPoison();
  void FillZero();
  // Pixels that still hold the poison pattern.
  std::int64_t CountPoisonPixels() const;
  // Every row's pixel bytes one after another, without padding, top row first.
  std::vector<std::uint8_t> PackedBytes() const;

 private:
  void Allocate();
  void CopyPixelsFrom(const OwnedImage& other);

  Depth depth_ = Depth::k8;
  ImageLayout layout_{};
  Image record_{};
  std::vector<std::uint8_t> storage_;
  std::unique_ptr<ImageTag> tag_;
};

// Converts between depths, channel by channel, each result rounded to nearest:
// 8 -> 16: v * 32768 / 255; 16 -> 8: v * 255 / 32768; integer -> float: v / full scale;
// float -> integer: clamp to 0..1 (NaN to 0), then v * full scale.
OwnedImage ConvertDepth(const OwnedImage& image, Depth depth, ImageLayout layout = {});

// FNV-1a 64 over bytes.
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
std::uint64_t Fnv1a64(const void* bytes, std::size_t size, std::uint64_t hash = kFnvOffsetBasis);

// The render digest: FNV-1a 64 over the width, height and depth name (as text "WxH/depth\n"),
// then every row's pixel bytes, top row first, padding excluded. Equal pixels at equal sizes
// give equal digests whatever the row layout.
std::uint64_t RenderDigest(const OwnedImage& image);

}  // namespace vadozadi::refhost
