// SPDX-License-Identifier: MIT
// A table of renders through the loaded module, each checked against the engine's own stages
// and against the committed digests.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/palette.h"
#include "engine/palette_lookup.h"
#include "engine/property_map.h"
#include "engine/smoothing_filter.h"
#include "tests/e2e/e2e_support.h"

namespace vadozadi::e2e {
namespace {

using refhost::Depth;
using refhost::OwnedImage;

// The committed golden digests, embedded at configure time so the test reads nothing from disk.
constexpr const char kGoldenDigests[] =
#include "render_digests.inc"
    ;

// Reads lines of the form "label digest" into a map. Blank lines and lines starting with # are
// passed over, which covers the two header lines the test writes above its table. If a label
// occurs twice, the later digest wins.
std::map<std::string, std::string> ParseDigests(const std::string& text) {
  std::map<std::string, std::string> digests;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Splitting at the last space lets a label contain spaces, while a digest may not. A line
    // without a space is dropped, so a row of that name is later reported as having no golden
    // digest.
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    digests[line.substr(0, space)] = line.substr(space + 1);
  }
  return digests;
}

// What a row does with the Flow Layer parameter. kDefault leaves the host's setting alone, and the
// check then expects the input scaled to the output's size as flow source. kNone removes the
// layer, so the input is used at its own size. kImage sets the small rings image.
enum class Flow : std::uint8_t { kDefault, kNone, kImage };

// One render of the table. The rows use designated initializers, so the fields they name must stay
// in declaration order. The label is also the key in the digest map and must be unique, or a later
// row would overwrite the digest of an earlier one.
struct RenderRow {
  std::string label;
  Depth depth = Depth::k8;
  std::int32_t property = kPropertyLuminance;
  std::int32_t loop = kLoopAB;
  Flow flow = Flow::kDefault;
  std::int32_t quality = kQualityHigh;
  Ratio dsx{1, 1}, dsy{1, 1}, par{1, 1};
  std::int32_t in_w = 48, in_h = 36;
  std::int32_t out_w = 0, out_h = 0;  // 0: the input's size
  double smoothness = 4.0;
  double phase = 0.0;
  // The four coordinates below count only when this is set. Otherwise the host's default points
  // stay, expected at a quarter and three quarters of the input's width and height.
  bool custom_points = false;
  double ax = 0, ay = 0, bx = 0, by = 0;
  refhost::ImageLayout layout{};
  Pattern pattern = Pattern::kPhoto;
};

// Every row names only what it changes from the defaults above.
std::vector<RenderRow> Table() {
  std::vector<RenderRow> rows;
  auto add = [&](RenderRow row) { rows.push_back(std::move(row)); };
  const auto name = [](const std::string& what, Depth d) {
    return what + "-" + refhost::DepthName(d);
  };
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
    add({.label = name("defaults", d), .depth = d});
  }
  // In the order of the property numbers, which start at 1 in the loop below: number 5 takes index
  // 4, "luminance". The same shift applies to the loop names further down.
  const char* properties[] = {"red",       "green",     "blue", "alpha",
                              "luminance", "lightness", "hue",  "saturation"};
  for (std::int32_t p = 1; p <= 8; ++p) {
    for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
      add({.label = name(std::string("property-") + properties[p - 1], d),
           .depth = d,
           .property = p,
           .pattern = p == kPropertyAlpha ? Pattern::kChecker : Pattern::kPhoto});
    }
  }
  const char* loops[] = {"ab", "ba", "aba", "bab"};
  for (std::int32_t l = 1; l <= 4; ++l) {
    for (Depth d : {Depth::k8, Depth::kFloat}) {
      add({.label = name(std::string("loop-") + loops[l - 1], d),
           .depth = d,
           .loop = l,
           .phase = 30.0});
    }
  }
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
    add({.label = name("flow-none", d), .depth = d, .flow = Flow::kNone});
    add({.label = name("flow-image", d), .depth = d, .flow = Flow::kImage, .smoothness = 2.5});
    add({.label = name("quality-low", d), .depth = d, .quality = kQualityLow});
  }
  add({.label = "downsample-half-8", .dsx = {1, 2}, .dsy = {1, 2}, .smoothness = 9.0});
  add({.label = "downsample-x-third-16", .depth = Depth::k16, .dsx = {1, 3}, .smoothness = 9.0});
  add({.label = "aspect-2-to-1-float", .depth = Depth::kFloat, .par = {2, 1}, .smoothness = 6.0});
  add({.label = "output-larger-8", .out_w = 60, .out_h = 44});
  add({.label = "output-larger-flow-none-16",
       .depth = Depth::k16,
       .flow = Flow::kNone,
       .out_w = 52,
       .out_h = 40});
  add({.label = "output-larger-flow-image-float",
       .depth = Depth::kFloat,
       .flow = Flow::kImage,
       .out_w = 56,
       .out_h = 41});
  add({.label = "smoothness-0-8", .smoothness = 0.0});
  add({.label = "smoothness-511-8", .smoothness = 511.0});  // capped at 498 by the pipeline
  // Both points lie outside the 48 by 36 input, A at x = -10 to the left and B at x = 70.25 to the
  // right, so the sampling has to cope with positions beyond the image.
  add({.label = "phase-minus-90-points-outside-16",
       .depth = Depth::k16,
       .phase = -90.0,
       .custom_points = true,
       .ax = -10.0,
       .ay = 3.5,
       .bx = 70.25,
       .by = 20.0});
  add({.label = "padded-bottom-up-float",
       .depth = Depth::kFloat,
       .layout = {24, true},
       .pattern = Pattern::kRamp});
  add({.label = "single-pixel-8", .in_w = 1, .in_h = 1});
  add({.label = "single-row-16", .depth = Depth::k16, .in_w = 37, .in_h = 1});
  return rows;
}

// Sixteen digits and the terminating zero fill the 17 bytes exactly. Leading zeros keep the width
// fixed, so digests can be compared as text: 255 gives 00000000000000ff.
std::string Hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Converts to fixed point with 65536 steps per unit, rounding to the nearest step: 3.5 becomes
// 229376 and -10.0 becomes -655360.
Fixed ExactFixed(double value) { return static_cast<Fixed>(std::lround(value * 65536.0)); }

// The engine's palette run with a sampler that only records where it was asked.
struct RecordedSample {
  Fixed x, y, x_radius, y_radius, area;
};

template <class Pixel>
ErrorCode RecordSample(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params,
                       Pixel* dst) {
  // effect_ref is really the address of the vector in ExpectedSamples, so this sampler works only
  // with an InputData set up there.
  auto* seen = reinterpret_cast<std::vector<RecordedSample>*>(effect_ref);
  seen->push_back({x, y, params->x_radius, params->y_radius, params->area});
  *dst = Pixel{};
  return kErrNone;
}

// std::sqrt is a set of overloads; this gives the callback table one function with the signature
// it needs.
double Sqrt(double v) { return std::sqrt(v); }

// Runs BuildPalette with the recording sampler and returns the requests in the order they were
// made. The palette itself is thrown away, since the sampler hands back zeroed pixels. Only the
// callbacks table, its square root and effect_ref are filled in; if BuildPalette comes to need
// more of InputData, it must be set here too.
template <class Pixel>
std::vector<RecordedSample> ExpectedSamples(const Image& source, FixedPoint a, FixedPoint b,
                                            double phase, std::int32_t loop) {
  std::vector<RecordedSample> seen;
  UtilCallbacks utils{};
  utils.square_root = &Sqrt;
  InputData in_data{};
  in_data.utils = &utils;
  in_data.effect_ref = reinterpret_cast<EffectRef>(&seen);
  Palette<Pixel> palette;
  BuildPalette<Pixel>(in_data, &source, a, b, phase, loop, &RecordSample<Pixel>, palette);
  return seen;
}

// Renders one row through the host, then recomputes the stages in order from what the host
// observed: sample positions, map, output pixels. A failed ASSERT returns at once, so the first
// stage that differs is the one reported. The digest is stored last, so a row that stops early has
// none and its golden entry is then reported as having no row.
template <class Pixel>
void CheckRender(const RenderRow& row, std::map<std::string, std::string>& digests) {
  SCOPED_TRACE(row.label);
  auto host = MakeHost();
  const OwnedImage input = MakeImage(row.pattern, row.in_w, row.in_h, row.depth, row.layout);
  const std::int32_t out_w = row.out_w > 0 ? row.out_w : row.in_w;
  const std::int32_t out_h = row.out_h > 0 ? row.out_h : row.in_h;
  OwnedImage output(out_w, out_h, row.depth, row.layout);
  // At 30 by 20 it matches the output size of no row that uses it, so those rows also exercise the
  // scaling to the output.
  const OwnedImage flow_image = MakeImage(Pattern::kRings, 30, 20, row.depth);

  host->SetValue("Property", {double(row.property)});
  host->SetValue("Color Loop", {double(row.loop)});
  host->SetValue("Smoothness", {row.smoothness});
  host->SetValue("Phase", {row.phase});
  if (row.custom_points) {
    host->SetValue("Sample A", {row.ax, row.ay});
    host->SetValue("Sample B", {row.bx, row.by});
  }
  if (row.flow == Flow::kNone) host->SetLayer("Flow Layer", refhost::LayerSource::None());
  if (row.flow == Flow::kImage) host->SetLayer("Flow Layer", refhost::LayerSource::Of(flow_image));

  refhost::RenderSettings settings;
  settings.quality = row.quality;
  settings.downsample_x = row.dsx;
  settings.downsample_y = row.dsy;
  settings.pixel_aspect_ratio = row.par;
  const auto result = host->Render(input, output, settings);
  ASSERT_EQ(result.code, kErrNone);
  EXPECT_TRUE(result.audit.clean()) << result.audit.Summary();
  EXPECT_EQ(output.CountPoisonPixels(), 0) << "output pixels left unwritten";
  const auto& seen = host->observations();

  // The palette positions: what the engine asks for with the values as declared here.
  const FixedPoint a = row.custom_points
                           ? FixedPoint{ExactFixed(row.ax), ExactFixed(row.ay)}
                           : FixedPoint{ExactFixed(0.25 * row.in_w), ExactFixed(0.25 * row.in_h)};
  // For the default 48 by 36 input the points are A (12, 9) and B (36, 27).
  const FixedPoint b = row.custom_points
                           ? FixedPoint{ExactFixed(row.bx), ExactFixed(row.by)}
                           : FixedPoint{ExactFixed(0.75 * row.in_w), ExactFixed(0.75 * row.in_h)};
  // The phase is rounded to fixed point and turned back into a double, so the expectation carries
  // the same rounding as a value held in a fixed-point parameter.
  const auto expected =
      ExpectedSamples<Pixel>(input.record(), a, b, ExactFixed(row.phase) / 65536.0, row.loop);
  ASSERT_EQ(seen.samples.size(), 257u);
  ASSERT_EQ(expected.size(), 257u);
  for (std::size_t i = 0; i < 257; ++i) {
    const auto& s = seen.samples[i];
    ASSERT_EQ(s.x, expected[i].x) << "sample " << i;
    ASSERT_EQ(s.y, expected[i].y) << "sample " << i;
    ASSERT_EQ(s.x_radius, expected[i].x_radius);
    ASSERT_EQ(s.area, expected[i].area);
    ASSERT_EQ(s.code, kErrNone);
  }

  // The map: the property of the flow source, smoothed over its extent.
  ASSERT_EQ(seen.scratch_images.size(), 1u);
  const auto& kept = seen.scratch_images[0];
  // The map must cover both images on each axis: a 48 by 36 input with a 60 by 44 output needs a
  // 60 by 44 map.
  EXPECT_EQ(kept.width, std::max(row.in_w, out_w));
  EXPECT_EQ(kept.height, std::max(row.in_h, out_h));
  // Without a flow layer the input serves at its own size; otherwise the layer is first copied to
  // the output's size. In "output-larger-flow-none-16" the source therefore stays 48 by 36 inside
  // a 52 by 40 map.
  OwnedImage flow_source = input;
  if (row.flow != Flow::kNone) {
    flow_source = OwnedImage(out_w, out_h, row.depth);
    const OwnedImage& layer = row.flow == Flow::kImage ? flow_image : input;
    ASSERT_EQ(refhost::CopyScaled(layer.record(), flow_source.record(), nullptr, nullptr,
                                  refhost::BytesPerPixel(row.depth)),
              kErrNone);
  }
  // A map cell is one float, and an 8-bit pixel also takes four bytes, so an 8-bit image serves as
  // storage. Copying the host's cells in one block needs the same row order and stride in both.
  // Cells the fill does not reach keep the host's content.
  OwnedImage map(kept.width, kept.height, Depth::k8);
  std::memcpy(map.Row(0), kept.pixels.data(), kept.pixels.size());  // the host's own cells
  FillPropertyMap<Pixel>(flow_source.record(), row.property, map.record());
  // A second header over the same cells, cut down to the flow source, so that smoothing works on
  // that part of the map alone.
  ScalarMap extent = map.record();
  extent.width = flow_source.width();
  extent.height = flow_source.height();
  const double s = std::min(ExactFixed(row.smoothness) / 65536.0, 498.0);
  // The inverse of the pixel's width to height: 2:1 pixels give 0.5, so a smoothness of 6 becomes
  // a horizontal radius of 3 and a vertical one of 6.
  const double aspect = double(row.par.den) / double(row.par.num);
  // The multiplication comes before the division. The cells are compared bit for bit below, so
  // another order could fail through rounding alone.
  const double horizontal = (row.dsx.num * aspect) / row.dsx.den;
  const double vertical = double(row.dsy.num) / double(row.dsy.den);
  if (s > 0.0) SmoothScalarMap(extent, horizontal * s, vertical * s);
  for (std::int32_t y = 0; y < extent.height; ++y) {
    for (std::int32_t x = 0; x < extent.width; ++x) {
      float want;
      std::memcpy(&want, map.Row(y) + 4 * x, 4);
      // Comparing bits makes the match exact: 0.0 and -0.0 differ, and a NaN equals the same NaN.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(kept.MapValue(x, y)),
                std::bit_cast<std::uint32_t>(want))
          << "map cell " << x << "," << y;
    }
  }

  // The output: the engine's lookup of that map in the palette of the observed colours.
  const auto palette = PaletteFromSamples<Pixel>(seen);
  // The lookup reads the recomputed map, whose extent has just been shown to equal the host's, and
  // is told the flow source's size rather than the map's. The two null members suffice here
  // because the lookups are called directly, outside a host.
  LookupContext<Pixel> lookup{palette.data(), &map.record(), nullptr,
                              nullptr,        extent.width,  extent.height};
  for (std::int32_t y = 0; y < out_h; ++y) {
    for (std::int32_t x = 0; x < out_w; ++x) {
      Pixel want{};
      Pixel in{};
      if (row.quality == kQualityHigh) {
        LookupInterpolating<Pixel>(&lookup, x, y, &in, &want);
      } else {
        LookupTruncating<Pixel>(&lookup, x, y, &in, &want);
      }
      ASSERT_EQ(std::memcmp(&want, &output.At<Pixel>(x, y), sizeof(Pixel)), 0)
          << "output pixel " << x << "," << y;
    }
  }

  digests[row.label] = Hex(refhost::RenderDigest(output));
}

TEST(RenderTable, EveryRowMatchesTheEngineAndTheGoldenDigests) {
  std::map<std::string, std::string> digests;
  for (const RenderRow& row : Table()) {
    switch (row.depth) {
      case Depth::k8:
        CheckRender<Pixel8>(row, digests);
        break;
      case Depth::k16:
        CheckRender<Pixel16>(row, digests);
        break;
      case Depth::kFloat:
        CheckRender<PixelF>(row, digests);
        break;
    }
  }
  // The digests come out of a std::map, so the written table is sorted by label and does not
  // depend on the order of the rows.
  std::ostringstream table;
  table << "# Render digests of the end-to-end table (FNV-1a 64 of the output, see RenderDigest).\n"
           "# Regenerate: VADOZADI_UPDATE_DIGESTS=1 ctest -R RenderTable\n";
  for (const auto& [label, digest] : digests) table << label << ' ' << digest << '\n';
  // The value 1 writes to the committed file; another non-empty value is taken as the path to
  // write. Unset or empty, the run goes on to compare.
  if (const char* update = std::getenv("VADOZADI_UPDATE_DIGESTS"); update != nullptr && *update) {
    const std::string path = std::string(update) == "1" ? VADOZADI_DIGEST_FILE : update;
    std::ofstream(path) << table.str();
    GTEST_SKIP() << "wrote " << path;
  }
  const auto golden = ParseDigests(kGoldenDigests);
  // The comparison runs both ways: rows without a golden digest here, golden digests without a row
  // in the loop below. A renamed row therefore shows up twice, once under each name.
  for (const auto& [label, digest] : digests) {
    const auto it = golden.find(label);
    if (it == golden.end()) {
      ADD_FAILURE() << "no golden digest for '" << label << "'";
    } else {
      EXPECT_EQ(digest, it->second) << "digest of '" << label << "' changed";
    }
  }
  for (const auto& [label, digest] : golden) {
    EXPECT_TRUE(digests.count(label)) << "golden digest '" << label << "' has no row";
  }
  // Failures from the rows above count as well as digest mismatches. The whole current table is
  // then printed, ready to be held against the committed one.
  if (HasFailure()) {
    std::cout << "current table:\n" << table.str();
  } else {
    // The line that tells someone who named a module with VADOZADI_MODULE what was checked.
    std::cout << "render table: " << digests.size() << " renders through " << ModulePath()
              << " match the committed digests\n";
  }
}

}  // namespace
}  // namespace vadozadi::e2e
