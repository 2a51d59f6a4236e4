// SPDX-License-Identifier: MIT
// The vector smoothing paths against the scalar path, bit for bit, and their buffer fallback.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/smoothing_filter.h"
#include "engine/smoothing_simd.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/map_buffer.h"
#include "tests/support/smoothing_path_name.h"

namespace vadozadi {
namespace {

using test::PathName;

using test::FailingAllocator;
using test::MapBuffer;
using test::MapValues;

enum class Pass { kRows, kColumns, kBoth };

bool RunPassOn(Pass pass, const ScalarMap& map, double rx, double ry,
               const SmoothingOptions& options) {
  switch (pass) {
    case Pass::kRows:
      return SmoothRows(map, rx, options);
    case Pass::kColumns:
      return SmoothColumns(map, ry, options);
    case Pass::kBoth:
      return SmoothScalarMap(map, rx, ry, options);
  }
  return true;
}

struct MapCase {
  const char* label;
  std::int32_t width;
  std::int32_t height;
  std::int32_t padding;  // bytes after each row
  bool bottom_up;
  MapValues values;
};

// The floats in one vector of the path: the transposed row strips hold as many rows.
std::size_t LanesOf(SmoothingPath path) {
  switch (path) {
    case SmoothingPath::kScalar:
      return 1;
    case SmoothingPath::kSse2:
      return 4;
    case SmoothingPath::kAvx2:
      return 8;
    case SmoothingPath::kAvx512:
      return 16;
  }
  return 0;
}

// Widths and heights off the vector widths (4, 8, 16) and the 16-column strip, a few exactly on
// them, lines shorter than a vector, odd padding (rows not aligned for floats), upside down.
constexpr MapCase kMapCases[] = {
    {"one value", 1, 1, 0, false, MapValues::kMixed},
    {"one row", 37, 1, 4, false, MapValues::kMixed},
    {"one column", 1, 41, 0, true, MapValues::kMixed},
    {"narrower than a vector", 3, 6, 2, false, MapValues::kMixed},
    {"between vector widths", 7, 9, 0, true, MapValues::kMixed},
    {"exact AVX2 width", 8, 16, 0, false, MapValues::kMixed},
    {"exact AVX-512 width", 16, 20, 0, true, MapValues::kMixed},
    {"just past a strip", 17, 13, 12, false, MapValues::kMixed},
    {"one short of two AVX-512 vectors", 31, 33, 4, false, MapValues::kMixed},
    {"odd small", 29, 23, 1, true, MapValues::kMixed},
    {"several blocks", 101, 67, 8, false, MapValues::kMixed},
    {"all negative zero", 45, 38, 0, false, MapValues::kNegativeZero},
    {"wide values", 70, 52, 20, true, MapValues::kWideRange},
    {"larger", 259, 131, 36, true, MapValues::kMixed},
    {"tall", 45, 301, 4, false, MapValues::kMixed},
};

// Whole radii give an outermost weight of 0; 1000 is the cap (1001 taps a side), far longer
// than every line here; 7.3 and 2.5 carry weight in every tap.
// 13.5 and 14 are the longest kernel of the row sweep and the shortest of the column strips.
constexpr double kRadii[] = {0.5, 1.0, 2.5, 3.0, 7.3, 13.5, 14.0, 50.0, 498.0, 1000.0};

class SmoothingSimdTest : public ::testing::TestWithParam<SmoothingPath> {
 protected:
  void SetUp() override {
    if (!SmoothingPathSupported(GetParam())) {
      GTEST_SKIP() << "this CPU cannot run the " << PathName(GetParam()) << " path";
    }
  }
};

TEST_P(SmoothingSimdTest, EveryPassMatchesScalarBitForBit) {
  std::uint32_t seed = 1;
  for (const MapCase& c : kMapCases) {
    for (const double radius : kRadii) {
      // The vertical radius differs from the horizontal one, so a swapped pair shows.
      const double ry = radius == 1000.0 ? 0.5 : radius * 1.7;
      for (const Pass pass : {Pass::kRows, Pass::kColumns, Pass::kBoth}) {
        ++seed;
        MapBuffer expected =
            MapBuffer::Random(c.width, c.height, c.padding, c.bottom_up, c.values, seed);
        MapBuffer actual =
            MapBuffer::Random(c.width, c.height, c.padding, c.bottom_up, c.values, seed);
        FailingAllocator scalar_allocator;
        FailingAllocator vector_allocator;
        const bool scalar_skipped =
            RunPassOn(pass, expected.map(), radius, ry,
                      {&scalar_allocator.allocator(), SmoothingPath::kScalar});
        const bool vector_skipped =
            RunPassOn(pass, actual.map(), radius, ry, {&vector_allocator.allocator(), GetParam()});
        SCOPED_TRACE(std::string(c.label) + ", radius " + std::to_string(radius) + ", pass " +
                     std::to_string(static_cast<int>(pass)));
        EXPECT_FALSE(scalar_skipped);
        EXPECT_FALSE(vector_skipped);
        // The padding bytes are compared too: both must have left them alone.
        ASSERT_EQ(expected.bytes(), actual.bytes());
        EXPECT_EQ(vector_allocator.outstanding(), 0u);
        EXPECT_EQ(vector_allocator.bad_releases(), 0);
      }
    }
  }
}

// The vector loops may ask first for several lines: columns a ring of 16 rows for kernels of
// up to 14 taps a side, else a strip of 16 columns (plus room to align it); rows, for kernels of
// 16 taps a side or more, two transposed strips of as many rows as a vector has lanes. When that is
// refused they take the single line and the scalar loop, and the pass still filters with the same
// bits.
TEST_P(SmoothingSimdTest, RefusedWideBufferFallsBackToTheSingleLine) {
  struct Row {
    const char* label;
    Pass pass;
    double radius;
    std::vector<int> refused;  // 1-based requests refused
    bool skipped;              // the pass's flag
    std::size_t requests;      // requests made, the refused one included
    std::size_t third;         // bytes of the third request, the first line buffer asked for
  };
  // A 40 x 30 map; the single line is 40 floats (160 bytes).
  constexpr std::size_t kLine = 40 * 4;
  constexpr std::size_t kRing = 16 * 40 * 4;
  constexpr std::size_t kStrip = (16 * 30 + 16) * 4;
  // Two strips of lanes x 40 floats (each a whole number of 16-float cache lines), 16 to align.
  const std::size_t kTransposed = (2 * LanesOf(GetParam()) * 40 + 16) * 4;
  const Row rows[] = {
      // radius 2.5: n = 3; 13.5: n = 14, the longest kernel of the ring; 14: n = 15.
      {"columns, ring refused, line had", Pass::kColumns, 2.5, {3}, false, 4, kRing},
      {"columns, ring had", Pass::kColumns, 2.5, {}, false, 3, kRing},
      {"columns, longest ring kernel", Pass::kColumns, 13.5, {}, false, 3, kRing},
      {"columns, strip refused, line had", Pass::kColumns, 14.0, {3}, false, 4, kStrip},
      {"columns, strip had", Pass::kColumns, 14.0, {}, false, 3, kStrip},
      {"columns, kernel refused", Pass::kColumns, 2.5, {1}, true, 1, 0},
      // radius 14.9: n = 15, still across the single line; 15: n = 16, transposed.
      {"rows, short kernel, line refused", Pass::kRows, 14.9, {3}, true, 3, kLine},
      {"rows, short kernel, line had", Pass::kRows, 14.9, {}, false, 3, kLine},
      {"rows, strips refused, line had", Pass::kRows, 15.0, {3}, false, 4, kTransposed},
      {"rows, strips had", Pass::kRows, 15.0, {}, false, 3, kTransposed},
      {"rows, tails refused", Pass::kRows, 15.0, {2}, true, 2, 0},
      // Radius 20: n = 21, tables of 22 floats; neither the wide buffer nor the single line
      // to be had, so the pass is skipped as the scalar one is.
      {"rows, strips and line refused", Pass::kRows, 20.0, {3, 4}, true, 4, kTransposed},
      {"columns, strip and line refused", Pass::kColumns, 20.0, {3, 4}, true, 4, kStrip},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    MapBuffer expected = MapBuffer::Random(40, 30, 4, false, MapValues::kMixed, 99);
    MapBuffer actual = MapBuffer::Random(40, 30, 4, false, MapValues::kMixed, 99);
    const MapBuffer untouched = actual;
    FailingAllocator scalar_allocator;
    FailingAllocator allocator(row.refused);
    RunPassOn(row.pass, expected.map(), row.radius, row.radius,
              {&scalar_allocator.allocator(), SmoothingPath::kScalar});
    const bool skipped = RunPassOn(row.pass, actual.map(), row.radius, row.radius,
                                   {&allocator.allocator(), GetParam()});
    EXPECT_EQ(skipped, row.skipped);
    ASSERT_EQ(allocator.requests().size(), row.requests);
    if (row.requests >= 3) {
      EXPECT_EQ(allocator.requests()[2], row.third);
    }
    if (row.requests == 4) {
      EXPECT_EQ(allocator.requests()[3], kLine);
    }
    EXPECT_EQ(actual.bytes(), row.skipped ? untouched.bytes() : expected.bytes());
    EXPECT_EQ(allocator.outstanding(), 0u);
    EXPECT_EQ(allocator.bad_releases(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SmoothingSimdTest,
                         ::testing::Values(SmoothingPath::kSse2, SmoothingPath::kAvx2,
                                           SmoothingPath::kAvx512),
                         [](const ::testing::TestParamInfo<SmoothingPath>& param) {
                           return std::string(PathName(param.param));
                         });

TEST(CpuFeaturesTest, DetectedPathRunsOnThisCpu) {
  const SmoothingPath path = DetectSmoothingPath();
  EXPECT_TRUE(SmoothingPathSupported(path));
#if defined(__x86_64__)
  // SSE2 belongs to every x86-64 CPU, so a vector path is always found there.
  EXPECT_NE(path, SmoothingPath::kScalar);
  EXPECT_TRUE(QueryCpuFeatures().sse2);
#endif
  // The widest path the CPU has: every CPU with AVX-512F also has AVX2.
  const CpuFeatures features = QueryCpuFeatures();
  EXPECT_EQ(features.avx512f, path == SmoothingPath::kAvx512);
  if (features.avx512f) {
    EXPECT_TRUE(features.avx2);
  } else {
    EXPECT_EQ(features.avx2, path == SmoothingPath::kAvx2);
  }
}

}  // namespace
}  // namespace vadozadi
