// SPDX-License-Identifier: MIT
// The loaded module, synthetic images and palette reconstruction for the end-to-end tests.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vadozadi::e2e {

using refhost::Depth;
using refhost::OwnedImage;

std::string ModulePath() {
  // An empty VADOZADI_MODULE counts as unset and gives the compiled-in path.
  if (const char* path = std::getenv("VADOZADI_MODULE"); path != nullptr && *path != '\0') {
    return path;
  }
  return VADOZADI_MODULE_PATH;
}

std::string PropertyListPath() {
  // Unlike in ModulePath, an empty value is returned as it is, and TheModule then leaves
  // property_list_file unset.
  if (const char* path = std::getenv("VADOZADI_PROPERTY_LIST"); path != nullptr) return path;
  return VADOZADI_PROPERTY_LIST_PATH;
}

std::shared_ptr<const refhost::Module> TheModule() {
  // The initializer runs on the first call, even if several threads arrive together, so changing
  // the environment variables after that has no effect.
  static const std::shared_ptr<const refhost::Module> module = [] {
    refhost::LoadOptions options;
#ifdef _WIN32
    // Vadozadi.aex carries its property list as a resource: read that one, as a host does.
    options.require_property_list = true;
#else
    const std::string list = PropertyListPath();
    if (!list.empty() && std::filesystem::exists(list)) options.property_list_file = list;
#endif
    return refhost::Module::Load(ModulePath(), options);
  }();
  return module;
}

std::unique_ptr<refhost::Host> MakeHost(refhost::HostOptions options) {
  auto host = std::make_unique<refhost::Host>(TheModule(), options);
  const auto setup = host->Setup();
  // A failed setup is recorded but the host is still returned, because the fatal ASSERT macros
  // can't be used in a function that returns a value.
  EXPECT_TRUE(setup.ok()) << "setup returned " << setup.code << ", audit " << setup.audit.Summary();
  return host;
}

namespace {

// Gives alpha, red, green, blue in that order, unquantized; MakeImage scales them to the depth.
std::array<double, 4> PatternValue(Pattern pattern, std::int32_t x, std::int32_t y, std::int32_t w,
                                   std::int32_t h) {
  // Sampling at pixel centres keeps u and v strictly between 0 and 1: a width of 4 gives 0.125,
  // 0.375, 0.625 and 0.875.
  const double u = (x + 0.5) / w;
  const double v = (y + 0.5) / h;
  switch (pattern) {
    case Pattern::kPhoto: {
      const double dx = u - 0.62, dy = v - 0.4;
      const double d = std::sqrt(dx * dx + dy * dy);
      // Falls linearly from 1 at the centre to 0 at distance 0.22, so a distance of 0.11 gives
      // 0.5.
      const double disc = d < 0.22 ? 1.0 - d / 0.22 : 0.0;
      const double r = 0.15 + 0.7 * u * (1.0 - 0.5 * v) + 0.15 * disc;
      const double g = 0.1 + 0.5 * v * v + 0.4 * disc;
      const double b = 0.85 - 0.6 * u * v;
      return {1.0, std::min(r, 1.0), std::min(g, 1.0), std::min(b, 1.0)};
    }
    case Pattern::kRamp:
      return {1.0, u, v, u * v};
    case Pattern::kChecker: {
      // Integer division groups pixels into cells: (5, 2) lies in cell (1, 0), whose odd sum picks
      // the second colour.
      const bool on = ((x / 4) + (y / 4)) % 2 == 0;
      return on ? std::array<double, 4>{0.5, 0.9, 0.3, 0.1}
                : std::array<double, 4>{0.5, 0.1, 0.4, 0.8};
    }
    case Pattern::kRings: {
      const double dx = u - 0.3, dy = v - 0.6;
      const double d = std::sqrt(dx * dx + dy * dy) * 6.0;
      const double f = d - std::floor(d);
      // A triangle wave, so rings meet without a jump where d crosses a whole number: d = 1.25 and
      // d = 1.75 both give t = 0.5.
      const double t = f < 0.5 ? 2.0 * f : 2.0 - 2.0 * f;
      return {1.0, t, t * t, 1.0 - t};
    }
  }
  return {};
}

}  // namespace

bool SamePixels(const OwnedImage& a, const OwnedImage& b) {
  // Must come first: the row comparison below uses a's size and depth for both images.
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
  const std::size_t row = static_cast<std::size_t>(a.width()) * refhost::BytesPerPixel(a.depth());
  for (std::int32_t y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), row) != 0) return false;
  }
  return true;
}

OwnedImage MakeImage(Pattern pattern, std::int32_t width, std::int32_t height, Depth depth,
                     refhost::ImageLayout layout) {
  OwnedImage image(width, height, depth, layout);
  const double scale = refhost::FullScale(depth);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      auto argb = PatternValue(pattern, x, y, width, height);
      for (double& c : argb) {
        // Float channels are narrowed to float precision here; the others round to nearest, so 0.5
        // at a scale of 255 becomes floor(128.0) = 128.
        c = depth == Depth::kFloat ? static_cast<double>(static_cast<float>(c))
                                   : std::floor(c * scale + 0.5);
      }
      image.SetChannels(x, y, argb);
    }
  }
  return image;
}

template <class Pixel>
std::array<Pixel, 258> PaletteFromSamples(const refhost::Observations& observations) {
  using Channel = decltype(Pixel::alpha);
  // Zero-filled, so entries without an observed sample stay zero when fewer than 257 were
  // recorded.
  std::array<Pixel, 258> palette{};
  for (std::size_t i = 0; i < 257 && i < observations.samples.size(); ++i) {
    const auto& c = observations.samples[i].argb;
    palette[i] = Pixel{static_cast<Channel>(c[0]), static_cast<Channel>(c[1]),
                       static_cast<Channel>(c[2]), static_cast<Channel>(c[3])};
  }
  // Copies entry 256 even if no sample filled it, in which case both are zero.
  palette[257] = palette[256];
  return palette;
}

// The template's body is visible only in this source file, so each pixel type used by other
// sources needs an instantiation here or the link fails.
template std::array<Pixel8, 258> PaletteFromSamples<Pixel8>(const refhost::Observations&);
template std::array<Pixel16, 258> PaletteFromSamples<Pixel16>(const refhost::Observations&);
template std::array<PixelF, 258> PaletteFromSamples<PixelF>(const refhost::Observations&);

}  // namespace vadozadi::e2e
