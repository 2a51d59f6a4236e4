// SPDX-License-Identifier: MIT
// The reference host's preview layers: their sizes, the full-resolution pixel each of their
// pixels is, at every depth, and the factors it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "refhost/refhost.h"
#include "tests/e2e/e2e_support.h"

namespace vadozadi::refhost {
namespace {

// Pixel (x, y) of a w-wide image numbered y * w + x in every channel's low bits.
OwnedImage Numbered(std::int32_t w, std::int32_t h, Depth depth) {
  OwnedImage image(w, h, depth);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const double n = y * w + x;
      const double v = depth == Depth::kFloat ? n / 1024.0 : n;
      image.SetChannels(x, y, {v, v, v, v});
    }
  }
  return image;
}

TEST(DownsampleTest, SizesRoundUpAndNeverVanish) {
  struct Row {
    std::int32_t w, h;
    Ratio fx, fy;
    std::int32_t sw, sh;
  };
  const Row rows[] = {
      {1920, 1080, {1, 2}, {1, 2}, 960, 540},
      {45, 31, {1, 2}, {1, 2}, 23, 16},  // 22.5 -> 23, 15.5 -> 16
      {46, 34, {1, 3}, {2, 3}, 16, 23},  // 15.33 -> 16, 22.67 -> 23
      {7, 5, {1, 100}, {1, 100}, 1, 1},  // at least one pixel
      {10, 10, {3, 3}, {1, 1}, 10, 10},  // N/N is full size
      {0, 4, {1, 2}, {1, 2}, 0, 2},      // an empty layer stays empty
  };
  for (const Row& r : rows) {
    const LayerSize size = DownsampledSize(r.w, r.h, r.fx, r.fy);
    EXPECT_EQ(size.width, r.sw) << r.w << "x" << r.h;
    EXPECT_EQ(size.height, r.sh) << r.w << "x" << r.h;
  }
}

TEST(DownsampleTest, EachPixelIsTheFullResolutionPixelNearestItsCentre) {
  // 7 pixels to 3 at 3/7: x -> floor((2x + 1) * 7 / 6) = 1, 3, 5. 5 rows to 3 at 1/2:
  // ceil(2.5) = 3, y -> floor((2y + 1) * 5 / 6) = 0, 2, 4.
  for (const Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
    SCOPED_TRACE(DepthName(depth));
    const OwnedImage full = Numbered(7, 5, depth);
    const OwnedImage small = Downsample(full, {3, 7}, {1, 2});
    ASSERT_EQ(small.width(), 3);
    ASSERT_EQ(small.height(), 3);
    const std::int32_t xs[] = {1, 3, 5}, ys[] = {0, 2, 4};
    const auto bytes = static_cast<std::size_t>(BytesPerPixel(depth));
    for (std::int32_t y = 0; y < 3; ++y) {
      for (std::int32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(std::memcmp(small.Row(y) + x * bytes, full.Row(ys[y]) + xs[x] * bytes, bytes), 0)
            << x << "," << y;
      }
    }
  }
}

TEST(DownsampleTest, FullResolutionIsACopyAndLargerFactorsAreRefused) {
  const OwnedImage full = Numbered(6, 4, Depth::k16);
  EXPECT_EQ(Downsample(full, {1, 1}, {2, 2}).PackedBytes(), full.PackedBytes());
  EXPECT_TRUE(IsPreviewFactor({1, 3}));
  EXPECT_FALSE(IsPreviewFactor({3, 2}));
  EXPECT_FALSE(IsPreviewFactor({0, 2}));
  EXPECT_THROW(Downsample(full, {2, 1}, {1, 1}), HostError);
  EXPECT_THROW(DownsampledSize(6, 4, {1, 1}, {0, 1}), HostError);
}

// A host that makes a preview's layers itself renders, from the full-size input and flow layer,
// what the effect renders when handed the smaller layers; the same for a later frame at other
// factors (its copy of the flow layer made again) and at every depth.
TEST(DownsampleTest, APreviewHostMakesTheSmallerLayersFromTheFullSizeOnes) {
  struct Row {
    Ratio fx, fy;
  };
  const Row rows[] = {{{1, 2}, {1, 2}}, {{1, 3}, {2, 3}}, {{1, 2}, {1, 2}}, {{1, 1}, {1, 1}}};
  for (const Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
    SCOPED_TRACE(DepthName(depth));
    const OwnedImage input = e2e::MakeImage(e2e::Pattern::kPhoto, 46, 34, depth);
    const auto flow =
        std::make_shared<const OwnedImage>(e2e::MakeImage(e2e::Pattern::kRings, 30, 20, depth));
    HostOptions options;
    options.preview_layers = true;
    auto previewing = e2e::MakeHost(options);
    previewing->SetLayer("Flow Layer", LayerSource{LayerSource::Kind::kImage, flow});
    auto plain = e2e::MakeHost();
    for (const Row& row : rows) {
      SCOPED_TRACE(std::to_string(row.fx.num) + "/" + std::to_string(row.fx.den));
      RenderSettings settings;
      settings.downsample_x = row.fx;
      settings.downsample_y = row.fy;
      const OwnedImage small = Downsample(input, row.fx, row.fy);
      plain->SetLayer("Flow Layer", LayerSource::Of(Downsample(*flow, row.fx, row.fy)));
      OwnedImage expected(small.width(), small.height(), depth);
      ASSERT_TRUE(plain->Render(small, expected, settings).ok());
      OwnedImage got(small.width(), small.height(), depth);
      ASSERT_TRUE(previewing->Render(input, got, settings).ok());
      EXPECT_TRUE(e2e::SamePixels(got, expected));
    }
  }
}

}  // namespace
}  // namespace vadozadi::refhost
