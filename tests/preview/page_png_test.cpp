// SPDX-License-Identifier: MIT
// The page's PNG holds the pixels EncodePng writes, at every depth, with and without alpha, for
// one band of rows and several, and the same bytes on one thread or several.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "refhost/image.h"
#include "refhost/iteration_pool.h"
#include "tools/image_reader.h"
#include "tools/image_writer.h"
#include "tools/preview/page_png.h"

namespace vadozadi::tools {
namespace {

using refhost::Depth;
using refhost::OwnedImage;

struct Decoded {
  int channels = 0;
  int bits = 0;
  std::vector<std::uint16_t> values;  // every channel of every pixel, read as 16 bits
};

Decoded Decode(const void* bytes, std::size_t size) {
  OIIO::Filesystem::IOMemReader memory(bytes, size);
  auto in = OIIO::ImageInput::open("page.png", nullptr, &memory);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec& spec = in->spec();
  Decoded d{spec.nchannels, static_cast<int>(spec.format.size() * 8), {}};
  d.values.resize(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT16, d.values.data()))
      << in->geterror();
  return d;
}

// A ramp through each channel's whole range (and past it, where the depth allows), alpha at
// full scale unless `transparent`, which makes one pixel see-through.
OwnedImage Fixture(std::int32_t width, std::int32_t height, Depth depth, bool transparent) {
  OwnedImage image(width, height, depth);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const double t = static_cast<double>(x * 131 + y * 71) / (width * 131 + height * 71);
      const double u = static_cast<double>((x * 37 + y * 113) % 97) / 96;
      double r = t, g = u, b = 1 - t;
      if (depth == Depth::kFloat) {
        r = 1.5 * t - 0.2;  // below 0 and above 1: clamped by the conversion
        if (x == 1 && y == 0) g = std::numeric_limits<double>::quiet_NaN();
      }
      const double full = depth == Depth::k8 ? 255 : depth == Depth::k16 ? 32768 : 1;
      auto at = [&](double v) { return depth == Depth::kFloat ? v : std::round(v * full); };
      const double alpha = transparent && x == width - 1 && y == height - 1 ? 0.25 : 1;
      image.SetChannels(x, y, {at(alpha), at(r), at(g), at(b)});
    }
  }
  return image;
}

struct Row {
  const char* label;
  std::int32_t width, height;
  Depth depth;
  bool transparent;
};

// Encodes one fixture both ways and compares what the two files hold.
void Compare(const Row& r, refhost::IterationPool& pool, refhost::IterationPool& one) {
  const OwnedImage image = Fixture(r.width, r.height, r.depth, r.transparent);
  const std::string page = EncodePagePng(image, pool);
  EXPECT_EQ(EncodePagePng(image, one), page) << "the bytes depend on the threads";
  const std::vector<unsigned char> file = EncodePng(image, 4);
  const Decoded got = Decode(page.data(), page.size());
  const Decoded want = Decode(file.data(), file.size());
  ASSERT_EQ(want.channels, 4);
  // Alpha is left out only where every pixel is opaque (float keeps it always).
  const bool drops_alpha = !r.transparent && r.depth != Depth::kFloat;
  ASSERT_EQ(got.channels, drops_alpha ? 3 : 4);
  EXPECT_EQ(got.bits, want.bits);
  ASSERT_EQ(got.values.size() / got.channels, want.values.size() / 4);
  std::size_t differing = 0;
  for (std::size_t p = 0; p < want.values.size() / 4; ++p) {
    for (int c = 0; c < 4; ++c) {
      const std::uint16_t g = c < got.channels ? got.values[p * got.channels + c] : 65535;
      if (g != want.values[p * 4 + c]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST(PagePng, HoldsThePixelsEncodePngWrites) {
  const Row rows[] = {
      {"8 bits, opaque, one band", 7, 5, Depth::k8, false},
      {"8 bits, opaque, bands and a short last one", 53, 71, Depth::k8, false},
      {"8 bits, one pixel see-through", 53, 71, Depth::k8, true},
      {"16 bits, opaque", 40, 64, Depth::k16, false},
      {"16 bits, one pixel see-through", 40, 65, Depth::k16, true},
      {"float, clamped and NaN", 33, 70, Depth::kFloat, false},
      {"one pixel", 1, 1, Depth::k8, false},
  };
  refhost::IterationPool pool(4);
  refhost::IterationPool one(1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Compare(r, pool, one);
  }
}

}  // namespace
}  // namespace vadozadi::tools
