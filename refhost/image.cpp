// SPDX-License-Identifier: MIT
// Host-owned images: allocation with layouts, poison, depth conversion and digests.
#include "refhost/image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "refhost/errors.h"

namespace vadozadi::refhost {

namespace {

// Everything that varies with the depth, in one row per depth.
struct DepthInfo {
  Depth depth;
  PixelFormat format;
  std::int32_t bytes_per_pixel;
  const char* name;
  // ConvertChannel divides by this to reach a 0..1 value and multiplies by it to leave one.
  double full_scale;
};
constexpr DepthInfo kDepths[] = {
    {Depth::k8, kPixelFormat8, 4, "8", 255.0},
    {Depth::k16, kPixelFormat16, 8, "16", 32768.0},
    {Depth::kFloat, kPixelFormatFloat, 16, "float", 1.0},
};

// Gives null for a Depth value that has no row, such as one cast from a stray integer; each
// accessor below then supplies its own fallback.
const DepthInfo* InfoOf(Depth depth) {
  for (const DepthInfo& info : kDepths) {
    if (info.depth == depth) return &info;
  }
  return nullptr;
}

}  // namespace

double FullScale(Depth depth) {
  const DepthInfo* info = InfoOf(depth);
  return info != nullptr ? info->full_scale : 1.0;
}

PixelFormat FormatOf(Depth depth) {
  const DepthInfo* info = InfoOf(depth);
  return info != nullptr ? info->format : kPixelFormatUnknown;
}

std::optional<Depth> DepthOfFormat(PixelFormat format) {
  for (const DepthInfo& info : kDepths) {
    if (info.format == format) return info.depth;
  }
  return std::nullopt;
}

std::int32_t BytesPerPixel(Depth depth) {
  const DepthInfo* info = InfoOf(depth);
  return info != nullptr ? info->bytes_per_pixel : 0;
}

const char* DepthName(Depth depth) {
  const DepthInfo* info = InfoOf(depth);
  return info != nullptr ? info->name : "?";
}

std::optional<Depth> ParseDepth(std::string_view text) {
  if (text == "8") return Depth::k8;
  if (text == "16") return Depth::k16;
  // "32" is accepted as a second spelling, but DepthName writes "float".
  if (text == "float" || text == "32") return Depth::kFloat;
  return std::nullopt;
}

// Takes the lowest byte first. The returned view points into the caller's buffer, which must
// outlive it.
std::string_view FormatText(PixelFormat format, char (&buffer)[5]) {
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>((format >> (8 * i)) & 0xFFu);
    buffer[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  buffer[4] = '\0';
  return std::string_view(buffer, 4);
}

// Even an image of no pixels gets a tag, so its host_reserved is not null.
OwnedImage::OwnedImage() : tag_(std::make_unique<ImageTag>()) {
  record_.host_reserved = tag_.get();
}

OwnedImage::OwnedImage(std::int32_t width, std::int32_t height, Depth depth, ImageLayout layout)
    : depth_(depth), layout_(layout), tag_(std::make_unique<ImageTag>()) {
  // Zero sizes pass. Negative ones must stop here, before Allocate turns the byte count into an
  // unsigned size.
  if (width < 0 || height < 0 || layout.row_padding_bytes < 0) {
    throw HostError("cannot make an image of " + std::to_string(width) + "x" +
                    std::to_string(height) + " pixels");
  }
  tag_->depth = depth;
  record_.width = width;
  record_.height = height;
  Allocate();
}

void OwnedImage::Allocate() {
  // Worked out in 64 bits so that the limit check sees the true length: 200,000,000 float pixels
  // need 3,200,000,000 bytes, which a 32-bit stride cannot hold.
  const std::int64_t row =
      static_cast<std::int64_t>(record_.width) * BytesPerPixel(depth_) + layout_.row_padding_bytes;
  if (row > std::numeric_limits<std::int32_t>::max()) {
    throw HostError("image rows of " + std::to_string(record_.width) + " pixels are too long");
  }
  record_.row_bytes = static_cast<std::int32_t>(row);
  record_.flags = depth_ == Depth::k16 ? kImageFlagDeep : 0;
  record_.host_reserved = tag_.get();
  tag_->depth = depth_;
  const std::int64_t total = row * record_.height;
  storage_.assign(static_cast<std::size_t>(total), 0);
  // A zero-width image can still own padding, as 0x3 with 16 bytes of padding stores 48 bytes. Its
  // data pointer is null all the same, which is what empty() tests.
  if (total == 0 || record_.width == 0) {
    record_.data = nullptr;
    return;
  }
  // Row 0 is placed last in memory and the stride is negated, so Row() needs no special case. With
  // 3 rows of 16 bytes, rows 0, 1 and 2 start at offsets 32, 16 and 0.
  if (layout_.bottom_up) {
    record_.data = storage_.data() + (record_.height - 1) * row;
    record_.row_bytes = -record_.row_bytes;
  } else {
    record_.data = storage_.data();
  }
}

// Both images must already agree in width, height and depth. Padding is not copied, and a
// zero-width image is skipped because its data pointer is null.
void OwnedImage::CopyPixelsFrom(const OwnedImage& other) {
  const std::size_t bytes = static_cast<std::size_t>(record_.width) * BytesPerPixel(depth_);
  for (std::int32_t y = 0; y < record_.height && bytes > 0; ++y) {
    std::memcpy(Row(y), other.Row(y), bytes);
  }
}

// Copies the size but not the record's pointers, which would still lead to the other image's
// pixels and tag. Allocate sets them for the new buffer and the new tag.
OwnedImage::OwnedImage(const OwnedImage& other)
    : depth_(other.depth_), layout_(other.layout_), tag_(std::make_unique<ImageTag>()) {
  record_.width = other.record_.width;
  record_.height = other.record_.height;
  Allocate();
  CopyPixelsFrom(other);
}

OwnedImage& OwnedImage::operator=(const OwnedImage& other) {
  if (this != &other) {
    // The copy is finished before anything here changes, so an allocation that throws leaves this
    // image as it was.
    OwnedImage copy(other);
    *this = std::move(copy);
  }
  return *this;
}

OwnedImage::OwnedImage(OwnedImage&& other) noexcept
    : depth_(other.depth_),
      layout_(other.layout_),
      record_(other.record_),
      storage_(std::move(other.storage_)),
      tag_(std::move(other.tag_)) {
  // The vector's buffer moved with it, so the data pointer stays valid.
  other.record_ = Image{};
  // The source becomes a 0x0 image with a new tag, since its old one now belongs to this image.
  other.tag_ = std::make_unique<ImageTag>();
  other.record_.host_reserved = other.tag_.get();
}

OwnedImage& OwnedImage::operator=(OwnedImage&& other) noexcept {
  if (this != &other) {
    depth_ = other.depth_;
    layout_ = other.layout_;
    // The record can be taken whole because its data and host_reserved pointers refer to heap
    // blocks that change owner in the next two steps without moving.
    record_ = other.record_;
    storage_ = std::move(other.storage_);
    tag_ = std::move(other.tag_);
    other.record_ = Image{};
    other.tag_ = std::make_unique<ImageTag>();
    other.record_.host_reserved = other.tag_.get();
  }
  return *this;
}

OwnedImage::~OwnedImage() = default;

// The offset is signed and 64-bit, for negative strides and for images above 2 GB. Nothing is
// checked: y must be within the height and the image must have pixels.
std::byte* OwnedImage::Row(std::int32_t y) {
  return static_cast<std::byte*>(record_.data) +
         static_cast<std::int64_t>(y) * static_cast<std::int64_t>(record_.row_bytes);
}

const std::byte* OwnedImage::Row(std::int32_t y) const {
  return static_cast<const std::byte*>(record_.data) +
         static_cast<std::int64_t>(y) * static_cast<std::int64_t>(record_.row_bytes);
}

std::array<double, 4> OwnedImage::Channels(std::int32_t x, std::int32_t y) const {
  auto argb = [](const auto& p) -> std::array<double, 4> {
    return {double(p.alpha), double(p.red), double(p.green), double(p.blue)};
  };
  switch (depth_) {
    case Depth::k8:
      return argb(At<Pixel8>(x, y));
    case Depth::k16:
      return argb(At<Pixel16>(x, y));
    case Depth::kFloat:
      return argb(At<PixelF>(x, y));
  }
  return {};
}

// Integer channels are clamped and then truncated, not rounded, so a caller with fractions rounds
// first, as ConvertDepth does. Float channels are stored without a clamp.
void OwnedImage::SetChannels(std::int32_t x, std::int32_t y, const std::array<double, 4>& argb) {
  switch (depth_) {
    case Depth::k8: {
      auto c = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
      At<Pixel8>(x, y) = {c(argb[0]), c(argb[1]), c(argb[2]), c(argb[3])};
      break;
    }
    case Depth::k16: {
      // The limit is the type's range and not the full scale of 32768, so a value such as the
      // poison 0xA5A5 (42405) survives a trip through Channels.
      auto c = [](double v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)); };
      At<Pixel16>(x, y) = {c(argb[0]), c(argb[1]), c(argb[2]), c(argb[3])};
      break;
    }
    case Depth::kFloat: {
      auto c = [](double v) { return static_cast<float>(v); };
      At<PixelF>(x, y) = {c(argb[0]), c(argb[1]), c(argb[2]), c(argb[3])};
      break;
    }
  }
}

namespace {

// One pixel's worth of poison bytes for a depth.
std::array<std::uint8_t, 16> PoisonPixel(Depth depth) {
  // Sized for the largest pixel, 16 bytes. Smaller depths leave the tail zero, so users must copy
  // or compare only BytesPerPixel bytes.
  std::array<std::uint8_t, 16> bytes{};
  switch (depth) {
    case Depth::k8:
      std::memcpy(bytes.data(), kPoison8, 4);
      break;
    case Depth::k16:
      for (int i = 0; i < 4; ++i) std::memcpy(bytes.data() + 2 * i, &kPoison16, 2);
      break;
    case Depth::kFloat:
      // Copies the bits rather than assigning a float, which keeps the exact NaN pattern that
      // CountPoisonPixels looks for.
      for (int i = 0; i < 4; ++i) std::memcpy(bytes.data() + 4 * i, &kPoisonFloatBits, 4);
      break;
  }
  return bytes;
}

}  // namespace

// Writes pixels only; row padding keeps what it held.
void OwnedImage::FillPoison() {
  const auto poison = PoisonPixel(depth_);
  const std::int32_t bpp = BytesPerPixel(depth_);
  for (std::int32_t y = 0; y < record_.height && record_.data != nullptr; ++y) {
    std::byte* row = Row(y);
    for (std::int32_t x = 0; x < record_.width; ++x) {
      std::memcpy(row + static_cast<std::ptrdiff_t>(x) * bpp, poison.data(), bpp);
    }
  }
}

void OwnedImage::FillZero() {
  const std::size_t bytes = static_cast<std::size_t>(record_.width) * BytesPerPixel(depth_);
  for (std::int32_t y = 0; y < record_.height && record_.data != nullptr; ++y) {
    std::memset(Row(y), 0, bytes);
  }
}

std::int64_t OwnedImage::CountPoisonPixels() const {
  const auto poison = PoisonPixel(depth_);
  const std::int32_t bpp = BytesPerPixel(depth_);
  std::int64_t count = 0;
  for (std::int32_t y = 0; y < record_.height && record_.data != nullptr; ++y) {
    const std::byte* row = Row(y);
    for (std::int32_t x = 0; x < record_.width; ++x) {
      // Compares bytes because a NaN is not equal to itself as a float. All four channels must
      // match, so a pixel with just its alpha written no longer counts.
      if (std::memcmp(row + static_cast<std::ptrdiff_t>(x) * bpp, poison.data(), bpp) == 0) {
        ++count;
      }
    }
  }
  return count;
}

std::vector<std::uint8_t> OwnedImage::PackedBytes() const {
  const std::size_t bytes = static_cast<std::size_t>(record_.width) * BytesPerPixel(depth_);
  std::vector<std::uint8_t> packed(bytes * static_cast<std::size_t>(record_.height));
  // Going through Row() puts the top row first for bottom-up images too.
  for (std::int32_t y = 0; y < record_.height && bytes > 0; ++y) {
    std::memcpy(packed.data() + bytes * static_cast<std::size_t>(y), Row(y), bytes);
  }
  return packed;
}

namespace {

double ConvertChannel(double v, Depth from, Depth to) {
  if (from == to) return v;
  // Going to float there is no clamp, so a 16-bit 65535 becomes about 2.0.
  if (to == Depth::kFloat) return v / FullScale(from);
  double unit = from == Depth::kFloat ? v : v / FullScale(from);
  if (!(unit > 0.0)) unit = 0.0;  // NaN and negatives to 0
  if (unit > 1.0) unit = 1.0;
  // Adding 0.5 before the floor rounds to nearest, with halves going up: a float 0.5 to 8 bits is
  // floor(127.5 + 0.5) = 128.
  return std::floor(unit * FullScale(to) + 0.5);
}

}  // namespace

OwnedImage ConvertDepth(const OwnedImage& image, Depth depth, ImageLayout layout) {
  OwnedImage converted(image.width(), image.height(), depth, layout);
  for (std::int32_t y = 0; y < image.height(); ++y) {
    for (std::int32_t x = 0; x < image.width(); ++x) {
      auto argb = image.Channels(x, y);
      // For example, 1 gives 32895 / 255 = 129, and 255 gives 32768.498, floored to the full scale
      // of 32768.
      if (image.depth() == Depth::k8 && depth == Depth::k16) {
        // Exact integer rounding: (v * 32768 + 127) / 255.
        for (double& c : argb) c = std::floor((c * 32768.0 + 127.0) / 255.0);
      } else if (image.depth() == Depth::k16 && depth == Depth::k8) {
        // Values above full scale are capped first, so they land on 255. Adding 16384, half the
        // divisor, rounds to nearest: 16384 gives 4194304 / 32768 = 128.
        for (double& c : argb) c = std::floor((std::min(c, 32768.0) * 255.0 + 16384.0) / 32768.0);
      } else {
        for (double& c : argb) c = ConvertChannel(c, image.depth(), depth);
      }
      converted.SetChannels(x, y, argb);
    }
  }
  return converted;
}

// Passing one call's result as the next call's hash gives the same value as hashing the joined
// bytes in one go; a size of 0 returns the hash unchanged.
std::uint64_t Fnv1a64(const void* bytes, std::size_t size, std::uint64_t hash) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    // Unsigned overflow is intended here: the product wraps modulo 2^64.
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::uint64_t RenderDigest(const OwnedImage& image) {
  char header[64];
  const int n = std::snprintf(header, sizeof header, "%dx%d/%s\n", image.width(), image.height(),
                              DepthName(image.depth()));
  // Hashes the n characters without the terminating null: a 2x3 float image contributes the 10
  // characters of "2x3/float\n". The size keeps a 2x3 and a 3x2 image with the same bytes from
  // hashing the same input.
  std::uint64_t hash = Fnv1a64(header, static_cast<std::size_t>(n));
  const std::size_t bytes = static_cast<std::size_t>(image.width()) * BytesPerPixel(image.depth());
  for (std::int32_t y = 0; y < image.height() && bytes > 0; ++y) {
    hash = Fnv1a64(image.Row(y), bytes, hash);
  }
  return hash;
}

}  // namespace vadozadi::refhost
