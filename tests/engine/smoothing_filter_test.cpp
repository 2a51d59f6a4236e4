// SPDX-License-Identifier: MIT
// Tests of the smoothing filter: smoothstep, kernels, samples, both passes and their buffers
// (refused buffers on every path: smoothing_memory_test.cpp).
#include "engine/smoothing_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/cpu_features.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/map_buffer.h"

namespace vadozadi {
namespace {

using test::FailingAllocator;
using test::MapBuffer;

std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(SmoothstepTest, Values) {
  struct Case {
    float t;
    float expected;
  };
  const Case cases[] = {
      {-1.0f, 0.0f},     {0.0f, 0.0f}, {0.25f, 0.15625f},
      {0.5f, 0.5f},       // (3 - 0.5) * 0.0625
      {0.75f, 0.84375f},  // 1.5 * 0.5625
      {1.0f, 1.0f},      {2.0f, 1.0f}, {std::numeric_limits<float>::infinity(), 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(Smoothstep(c.t)), Bits(c.expected)) << "t = " << c.t;
  }
  // a = t + t, b = t * t, c = 3 - a, c * b, each rounded to single precision.
  const float t = 0.3f;
  const float a = t + t;
  const float b = t * t;
  EXPECT_EQ(Bits(Smoothstep(t)), Bits((3.0f - a) * b));
}

TEST(BuildSmoothingKernelTest, WorkedKernels) {
  struct Case {
    const char* label;
    double radius;
    std::int32_t n;
    std::vector<std::uint32_t> w;      // w[0..n]
    std::vector<std::uint32_t> tails;  // T[1..n]
  };
  const Case cases[] = {
      // w = (1/2, 1/4, 0), T = (1/4, 0)
      {"r = 1", 1.0, 2, {0x3F000000, 0x3E800000, 0x00000000}, {0x3E800000, 0x00000000}},
      // w = (1/4, 27/128, 1/8, 5/128, 0), T = (3/8, 21/128, 5/128, 0)
      {"r = 3",
       3.0,
       4,
       {0x3E800000, 0x3E580000, 0x3E000000, 0x3D200000, 0x00000000},
       {0x3EC00000, 0x3E280000, 0x3D200000, 0x00000000}},
      // w = (343, 275, 135, 19) / 1201 = 0.285595, 0.228976, 0.112406, 0.015820;
      // T = (429, 154, 19) / 1201 = 0.357202, 0.128226, 0.015820. Rounded step by step in
      // single precision, w[1] and w[2] end one unit off the nearest floats to the fractions.
      {"r = 2.5",
       2.5,
       3,
       {0x3E92398D, 0x3E6A78A4, 0x3DE6354C, 0x3C819942},
       {0x3EB6E339, 0x3E034DCE, 0x3C819942}},
      // w = (27/41, 7/41) = 0.658537, 0.170732; T = 7/41
      {"r = 0.5", 0.5, 1, {0x3F2895DA, 0x3E2ED44B}, {0x3E2ED44B}},
      // Single precision makes X = 4 while n = 3 comes from the double: r = 3 without its
      // zero-weight outermost tap.
      {"r = 2.9999999999",
       2.9999999999,
       3,
       {0x3E800000, 0x3E580000, 0x3E000000, 0x3D200000},
       {0x3EC00000, 0x3E280000, 0x3D200000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(SmoothingTapCount(c.radius), c.n);
    std::vector<float> w(static_cast<std::size_t>(c.n) + 1, std::nanf(""));
    std::vector<float> tails(static_cast<std::size_t>(c.n) + 1, std::nanf(""));
    BuildSmoothingKernel(static_cast<float>(c.radius), c.n, w.data(), tails.data());
    for (std::int32_t i = 0; i <= c.n; ++i) {
      EXPECT_EQ(Bits(w[static_cast<std::size_t>(i)]), c.w[static_cast<std::size_t>(i)])
          << "w[" << i << "] = " << w[static_cast<std::size_t>(i)];
    }
    for (std::int32_t i = 1; i <= c.n; ++i) {
      EXPECT_EQ(Bits(tails[static_cast<std::size_t>(i)]), c.tails[static_cast<std::size_t>(i - 1)])
          << "T[" << i << "] = " << tails[static_cast<std::size_t>(i)];
    }
  }
}

// floor(r) + 1 of the double radius, capped at 1000 first: the count a pass's tables and its
// loops are built for.
TEST(SmoothingTapCountTest, FloorOfTheCappedRadiusPlusOne) {
  struct Case {
    double radius;
    std::int32_t n;
  };
  const Case cases[] = {
      {1e-9, 1},      {0.5, 1},
      {1.0, 2},       {2.9999999999, 3},
      {3.0, 4},       {999.999, 1000},
      {1000.0, 1001}, {1000.5, 1001},
      {1e12, 1001},   {std::numeric_limits<double>::infinity(), 1001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmoothingTapCount(c.radius), c.n) << c.radius;
  }
}

// The line filtered by a row pass on a 1-row map and by a column pass on a 1-column map.
struct LineResults {
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> columns;
};

LineResults FilterLine(const std::vector<float>& line, double radius) {
  MapBuffer row = MapBuffer::FromRows({line});
  std::vector<std::vector<float>> column_rows;
  for (float value : line) {
    column_rows.push_back({value});
  }
  MapBuffer column = MapBuffer::FromRows(column_rows);
  EXPECT_FALSE(SmoothRows(row.map(), radius));
  EXPECT_FALSE(SmoothColumns(column.map(), radius));
  return {row.ValueBits(), column.ValueBits()};
}

TEST(SmoothPassTest, WorkedLines) {
  struct Case {
    const char* label;
    double radius;
    std::vector<float> line;
    std::vector<std::uint32_t> expected;
  };
  const auto bits = [](std::vector<float> values) {
    std::vector<std::uint32_t> result;
    for (float value : values) {
      result.push_back(Bits(value));
    }
    return result;
  };
  const Case cases[] = {
      {"radius 1, impulse", 1.0, {0, 0, 1, 0, 0}, bits({0, 0.25f, 0.5f, 0.25f, 0})},
      {"radius 1, start value", 1.0, {1, 0, 0, 0}, bits({0.75f, 0.25f, 0, 0})},
      // The taps beyond the start take the value 1.
      {"radius 3, start value",
       3.0,
       {1, 0, 0, 0, 0, 0},
       bits({0.625f, 0.375f, 0.1640625f, 0.0390625f, 0, 0})},
      // (0.357202, 0.642798) to six decimals.
      {"radius 2.5, two values", 2.5, {0, 1}, {0x3EB6E339, 0x3F248E63}},
      // v * w[0] + T[1] * v + T[1] * v
      {"radius 7, one value", 7.0, {0.25f}, bits({0.25f})},
      {"radius 2.5, ones", 2.5, std::vector<float>(9, 1.0f), bits(std::vector<float>(9, 1.0f))},
      {"radius 2.5, two ones", 2.5, {1, 1}, bits({1, 1})},
      {"radius 2.5, one one", 2.5, {1}, bits({1})},
      // Worked by hand-stepping the rules in single precision: every product rounded, summed
      // centre, left outward, right outward. 0.272523, 0.408659, 0.496836, 0.526353,
      // 0.496753, 0.432515, 0.320483, 0.205787. Summing the right side on its own, or adding
      // unrounded products, changes two of these.
      {"radius 2.5, uneven line",
       2.5,
       {0.1f, 0.7f, 0.3f, 0.9f, 0.2f, 0.6f, 0.45f, 0.05f},
       {0x3E8B881E, 0x3ED13BCF, 0x3EFE6148, 0x3F06BF13, 0x3EFE565D, 0x3EDD728C, 0x3EA41656,
        0x3E52B9C9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const LineResults results = FilterLine(c.line, c.radius);
    EXPECT_EQ(results.rows, c.expected);
    EXPECT_EQ(results.columns, c.expected);
  }
}

// With dyadic weights (r = 1, r = 3) and values k / 256 every product and sum is exact, so
// the tail-table sample must equal a plain convolution of the line extended by its end
// values, whatever the summation order. Lines from 1 value to longer than the kernel.
TEST(FilterSampleTest, MatchesClampToEdgeConvolutionWhenExact) {
  for (const double radius : {1.0, 3.0}) {
    const std::int32_t n = static_cast<std::int32_t>(radius) + 1;
    std::vector<float> w(static_cast<std::size_t>(n) + 1);
    std::vector<float> tails(static_cast<std::size_t>(n) + 1);
    BuildSmoothingKernel(static_cast<float>(radius), n, w.data(), tails.data());
    for (std::int32_t count = 1; count <= 12; ++count) {
      const MapBuffer pattern = MapBuffer::Pattern(count, 1);
      std::vector<float> line;
      for (std::int32_t x = 0; x < count; ++x) {
        line.push_back(pattern.Get(x, 0));
      }
      for (std::int32_t p = 0; p < count; ++p) {
        double expected = 0.0;
        for (std::int32_t k = -n; k <= n; ++k) {
          const std::int32_t at = std::clamp(p + k, 0, count - 1);
          expected += static_cast<double>(w[static_cast<std::size_t>(std::abs(k))]) *
                      static_cast<double>(line[static_cast<std::size_t>(at)]);
        }
        const float sample = FilterSample(p, count, line.data(), w.data(), tails.data(), n);
        EXPECT_EQ(Bits(sample), Bits(static_cast<float>(expected)))
            << "radius " << radius << " count " << count << " position " << p;
      }
    }
  }
}

TEST(SmoothScalarMapTest, ImpulseWithBothRadiiOne) {
  MapBuffer map = MapBuffer::FromRows({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  EXPECT_FALSE(SmoothScalarMap(map.map(), 1.0, 1.0));
  const MapBuffer expected = MapBuffer::FromRows(
      {{0.0625f, 0.125f, 0.0625f}, {0.125f, 0.25f, 0.125f}, {0.0625f, 0.125f, 0.0625f}});
  EXPECT_EQ(map.ValueBits(), expected.ValueBits());
}

TEST(SmoothScalarMapTest, RadiusJustBelowWholeNumberFiltersLikeIt) {
  MapBuffer below = MapBuffer::Pattern(13, 9);
  MapBuffer whole = MapBuffer::Pattern(13, 9);
  EXPECT_FALSE(SmoothScalarMap(below.map(), 2.9999999999, 2.9999999999));
  EXPECT_FALSE(SmoothScalarMap(whole.map(), 3.0, 3.0));
  EXPECT_EQ(below.ValueBits(), whole.ValueBits());
}

TEST(SmoothScalarMapTest, RadiusAboveThousandActsAsThousand) {
  struct Case {
    const char* label;
    double radius;
  };
  const Case cases[] = {
      {"just above", 1000.5},
      {"far above", 5000.0},
      {"infinite", std::numeric_limits<double>::infinity()},
  };
  // Lines longer than the 1001 taps of each side.
  MapBuffer reference = MapBuffer::Pattern(2600, 3);
  EXPECT_FALSE(SmoothScalarMap(reference.map(), 1000.0, 1000.0));
  MapBuffer smaller = MapBuffer::Pattern(2600, 3);
  EXPECT_FALSE(SmoothScalarMap(smaller.map(), 999.5, 999.5));
  ASSERT_NE(smaller.ValueBits(), reference.ValueBits());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FailingAllocator allocator;
    const SmoothingOptions options{&allocator.allocator()};
    MapBuffer map = MapBuffer::Pattern(2600, 3);
    EXPECT_FALSE(SmoothScalarMap(map.map(), c.radius, c.radius, options));
    EXPECT_EQ(map.ValueBits(), reference.ValueBits());
    // Tables of n + 1 = 1002 floats, line buffers of 2600.
    EXPECT_EQ(allocator.requests(),
              (std::vector<std::size_t>{4008, 4008, 10400, 4008, 4008, 10400}));
  }
}

// What a map looks like after the passes that ran.
std::vector<std::uint32_t> Filtered(double horizontal, double vertical, bool rows, bool columns) {
  MapBuffer map = MapBuffer::Pattern(7, 5);
  if (rows) {
    EXPECT_FALSE(SmoothRows(map.map(), horizontal));
  }
  if (columns) {
    EXPECT_FALSE(SmoothColumns(map.map(), vertical));
  }
  return map.ValueBits();
}

TEST(SmoothScalarMapTest, RadiusNotAboveZeroSkipsThatPass) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double horizontal;
    double vertical;
    bool rows_filtered;
    bool columns_filtered;
  };
  const Case cases[] = {
      {"horizontal 0", 0.0, 1.5, false, true},
      {"horizontal negative", -2.0, 1.5, false, true},
      {"horizontal NaN", nan, 1.5, false, true},
      {"horizontal minus infinity", -inf, 1.5, false, true},
      {"vertical 0", 2.5, 0.0, true, false},
      {"vertical negative", 2.5, -0.5, true, false},
      {"vertical NaN", 2.5, nan, true, false},
      {"both 0", 0.0, -0.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FailingAllocator allocator;
    const SmoothingOptions options{&allocator.allocator()};
    MapBuffer map = MapBuffer::Pattern(7, 5);
    EXPECT_TRUE(SmoothScalarMap(map.map(), c.horizontal, c.vertical, options));
    EXPECT_EQ(map.ValueBits(),
              Filtered(c.horizontal, c.vertical, c.rows_filtered, c.columns_filtered));
    // A skipped pass obtains nothing.
    const std::size_t passes = (c.rows_filtered ? 1u : 0u) + (c.columns_filtered ? 1u : 0u);
    EXPECT_EQ(allocator.requests().size(), 3 * passes);
    EXPECT_EQ(allocator.outstanding(), 0u);
  }
}

TEST(SmoothScalarMapTest, BuffersAreRequestedAndReleasedInOrder) {
  FailingAllocator allocator;
  const SmoothingOptions options{&allocator.allocator()};
  MapBuffer map = MapBuffer::Pattern(7, 5);
  EXPECT_FALSE(SmoothScalarMap(map.map(), 2.5, 1.5, options));
  // Rows: n = 3, tables of 4 floats; columns: n = 2, tables of 3; lines of max(7, 5).
  EXPECT_EQ(allocator.requests(), (std::vector<std::size_t>{16, 16, 28, 12, 12, 28}));
  // Line, tail table, kernel table.
  EXPECT_EQ(allocator.release_order(), (std::vector<int>{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(allocator.bad_releases(), 0);
  EXPECT_EQ(map.ValueBits(), Filtered(2.5, 1.5, true, true));
}

TEST(SmoothScalarMapTest, PaddingAfterEachRowIsUntouched) {
  MapBuffer padded = MapBuffer::Pattern(7, 5, 12);
  MapBuffer plain = MapBuffer::Pattern(7, 5);
  EXPECT_FALSE(SmoothScalarMap(padded.map(), 2.5, 1.5));
  EXPECT_FALSE(SmoothScalarMap(plain.map(), 2.5, 1.5));
  EXPECT_TRUE(padded.PaddingIntact());
  EXPECT_EQ(padded.ValueBits(), plain.ValueBits());
}

TEST(SmoothScalarMapTest, NegativeStrideMap) {
  MapBuffer bottom_up = MapBuffer::Pattern(7, 5, 8, true);
  MapBuffer top_down = MapBuffer::Pattern(7, 5, 8);
  ASSERT_EQ(bottom_up.ValueBits(), top_down.ValueBits());
  EXPECT_FALSE(SmoothScalarMap(bottom_up.map(), 2.5, 1.5));
  EXPECT_FALSE(SmoothScalarMap(top_down.map(), 2.5, 1.5));
  EXPECT_EQ(bottom_up.ValueBits(), top_down.ValueBits());
  EXPECT_TRUE(bottom_up.PaddingIntact());
  EXPECT_NE(bottom_up.ValueBits(), MapBuffer::Pattern(7, 5).ValueBits());
}

TEST(SmoothScalarMapTest, EmptyMaps) {
  struct Case {
    const char* label;
    std::int32_t width;
    std::int32_t height;
    std::vector<std::size_t> requests;  // bytes
  };
  const Case cases[] = {
      // Tables for radius 1 (n = 2) and radius 2 (n = 3), lines of max(width, height).
      {"width 0", 0, 5, {12, 12, 20, 16, 16, 20}},
      {"height 0", 4, 0, {12, 12, 16, 16, 16, 16}},
      {"both 0", 0, 0, {12, 12, 0, 16, 16, 0}},
      // A negative size has no lines: nothing is obtained.
      {"negative width", -1, 5, {}},
      {"negative height", 3, -2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FailingAllocator allocator;
    const SmoothingOptions options{&allocator.allocator()};
    ScalarMap map{};
    map.width = c.width;
    map.height = c.height;
    map.row_bytes = 4 * std::max(c.width, 0);
    EXPECT_FALSE(SmoothScalarMap(map, 1.0, 2.0, options));
    EXPECT_EQ(allocator.requests(), c.requests);
    EXPECT_EQ(allocator.outstanding(), 0u);
    EXPECT_EQ(allocator.bad_releases(), 0);
  }
}

TEST(SmoothScalarMapTest, SystemAllocatorServesEmptyAndZeroFilledBlocks) {
  const BufferAllocator& system = SystemBufferAllocator();
  void* empty = system.allocate(system.state, 0);
  EXPECT_NE(empty, nullptr);
  system.release(system.state, empty);
  auto* block = static_cast<unsigned char*>(system.allocate(system.state, 256));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + 256, [](unsigned char b) { return b == 0; }));
  system.release(system.state, block);

  MapBuffer map = MapBuffer::FromRows({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  const SmoothingOptions options{&system};
  EXPECT_FALSE(SmoothScalarMap(map.map(), 1.0, 1.0, options));
  EXPECT_EQ(Bits(map.Get(1, 1)), Bits(0.25f));
}

TEST(SmoothScalarMapTest, EveryPathGivesTheScalarBits) {
  MapBuffer scalar = MapBuffer::Pattern(37, 23, 4);
  EXPECT_FALSE(SmoothScalarMap(scalar.map(), 4.75, 2.25));
  for (const SmoothingPath path : {SmoothingPath::kScalar, SmoothingPath::kSse2,
                                   SmoothingPath::kAvx2, SmoothingPath::kAvx512}) {
    SCOPED_TRACE(static_cast<int>(path));
    if (!SmoothingPathSupported(path)) {
      std::printf("path %d skipped: this CPU cannot run it\n", static_cast<int>(path));
      continue;
    }
    MapBuffer map = MapBuffer::Pattern(37, 23, 4);
    SmoothingOptions options;
    options.path = path;
    EXPECT_FALSE(SmoothScalarMap(map.map(), 4.75, 2.25, options));
    EXPECT_EQ(map.ValueBits(), scalar.ValueBits());
    EXPECT_TRUE(map.PaddingIntact());
  }
}

}  // namespace
}  // namespace vadozadi
