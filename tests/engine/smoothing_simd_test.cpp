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

namespace vadozadi {
namespace {

const char* PathName(SmoothingPath path) {
  switch (path) {
    case SmoothingPath::kScalar:
      return "scalar";
    case SmoothingPath::kSse2:
      return "SSE2";
    case SmoothingPath::kAvx2:
      return "AVX2";
    case SmoothingPath::kAvx512:
      return "AVX512";
  }
  return "?";
}

}  // namespace

// Found by GoogleTest through the argument's namespace: failures name the path.
void PrintTo(SmoothingPath path, std::ostream* os) { *os << PathName(path); }

namespace {

using test::FailingAllocator;

constexpr std::byte kSentinel{0x5A};

enum class Values { kMixed, kNegativeZero, kWideRange };

// A map over its own bytes: rows padded by padding bytes (left as kSentinel, so a stray write
// shows) and, when bottom_up, stored last row first with a negative stride.
struct TestMap {
  std::vector<std::byte> bytes;
  ScalarMap map{};

  TestMap(std::int32_t width, std::int32_t height, std::int32_t padding, bool bottom_up) {
    const std::int32_t stride = width * 4 + padding;
    bytes.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), kSentinel);
    map.width = width;
    map.height = height;
    map.row_bytes = bottom_up ? -stride : stride;
    map.data = bytes.data();
    if (bottom_up && height > 0) {
      map.data = bytes.data() + static_cast<std::ptrdiff_t>(stride) * (height - 1);
    }
  }

  void Fill(Values values, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> wide(-1000.0f, 1000.0f);
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_int_distribution<std::uint32_t> mantissa(1, 0x7FFFFF);
    for (std::int32_t y = 0; y < map.height; ++y) {
      for (std::int32_t x = 0; x < map.width; ++x) {
        float value = 0.0f;
        switch (values) {
          case Values::kNegativeZero:
            value = -0.0f;
            break;
          case Values::kWideRange:
            value = wide(random);
            break;
          case Values::kMixed:
            // Mostly the map's own range, with signed zeros, subnormals and negatives mixed in.
            switch (kind(random)) {
              case 0:
                value = -0.0f;
                break;
              case 1:
                value = std::bit_cast<float>(mantissa(random));
                break;
              case 2:
                value = -unit(random) * 4.0f;
                break;
              default:
                value = unit(random);
                break;
            }
            break;
        }
        std::memcpy(RowAddress(map, y) + static_cast<std::ptrdiff_t>(x) * 4, &value, 4);
      }
    }
  }
};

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
  Values values;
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
    {"one value", 1, 1, 0, false, Values::kMixed},
    {"one row", 37, 1, 4, false, Values::kMixed},
    {"one column", 1, 41, 0, true, Values::kMixed},
    {"narrower than a vector", 3, 6, 2, false, Values::kMixed},
    {"between vector widths", 7, 9, 0, true, Values::kMixed},
    {"exact AVX2 width", 8, 16, 0, false, Values::kMixed},
    {"exact AVX-512 width", 16, 20, 0, true, Values::kMixed},
    {"just past a strip", 17, 13, 12, false, Values::kMixed},
    {"one short of two AVX-512 vectors", 31, 33, 4, false, Values::kMixed},
    {"odd small", 29, 23, 1, true, Values::kMixed},
    {"several blocks", 101, 67, 8, false, Values::kMixed},
    {"all negative zero", 45, 38, 0, false, Values::kNegativeZero},
    {"wide values", 70, 52, 20, true, Values::kWideRange},
    {"larger", 259, 131, 36, true, Values::kMixed},
    {"tall", 45, 301, 4, false, Values::kMixed},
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
        TestMap expected(c.width, c.height, c.padding, c.bottom_up);
        expected.Fill(c.values, seed);
        TestMap actual(c.width, c.height, c.padding, c.bottom_up);
        actual.Fill(c.values, seed);
        FailingAllocator scalar_allocator;
        FailingAllocator vector_allocator;
        const bool scalar_skipped =
            RunPassOn(pass, expected.map, radius, ry,
                      {&scalar_allocator.allocator(), SmoothingPath::kScalar});
        const bool vector_skipped =
            RunPassOn(pass, actual.map, radius, ry, {&vector_allocator.allocator(), GetParam()});
        SCOPED_TRACE(std::string(c.label) + ", radius " + std::to_string(radius) + ", pass " +
                     std::to_string(static_cast<int>(pass)));
        EXPECT_FALSE(scalar_skipped);
        EXPECT_FALSE(vector_skipped);
        // The padding bytes are compared too: both must have left them alone.
        ASSERT_EQ(expected.bytes, actual.bytes);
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
    int fail_at;           // 1-based request refused, 0 for none
    bool skipped;          // the pass's flag
    std::size_t requests;  // requests made, the refused one included
    std::size_t third;     // bytes of the third request, the first line buffer asked for
  };
  // A 40 x 30 map; the single line is 40 floats (160 bytes).
  constexpr std::size_t kLine = 40 * 4;
  constexpr std::size_t kRing = 16 * 40 * 4;
  constexpr std::size_t kStrip = (16 * 30 + 16) * 4;
  // Two strips of lanes x 40 floats (each a whole number of 16-float cache lines), 16 to align.
  const std::size_t kTransposed = (2 * LanesOf(GetParam()) * 40 + 16) * 4;
  const Row rows[] = {
      // radius 2.5: n = 3; 13.5: n = 14, the longest kernel of the ring; 14: n = 15.
      {"columns, ring refused, line had", Pass::kColumns, 2.5, 3, false, 4, kRing},
      {"columns, ring had", Pass::kColumns, 2.5, 0, false, 3, kRing},
      {"columns, longest ring kernel", Pass::kColumns, 13.5, 0, false, 3, kRing},
      {"columns, strip refused, line had", Pass::kColumns, 14.0, 3, false, 4, kStrip},
      {"columns, strip had", Pass::kColumns, 14.0, 0, false, 3, kStrip},
      {"columns, kernel refused", Pass::kColumns, 2.5, 1, true, 1, 0},
      // radius 14.9: n = 15, still across the single line; 15: n = 16, transposed.
      {"rows, short kernel, line refused", Pass::kRows, 14.9, 3, true, 3, kLine},
      {"rows, short kernel, line had", Pass::kRows, 14.9, 0, false, 3, kLine},
      {"rows, strips refused, line had", Pass::kRows, 15.0, 3, false, 4, kTransposed},
      {"rows, strips had", Pass::kRows, 15.0, 0, false, 3, kTransposed},
      {"rows, tails refused", Pass::kRows, 15.0, 2, true, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TestMap expected(40, 30, 4, false);
    expected.Fill(Values::kMixed, 99);
    TestMap actual(40, 30, 4, false);
    actual.Fill(Values::kMixed, 99);
    const TestMap untouched = actual;
    FailingAllocator scalar_allocator;
    FailingAllocator allocator(row.fail_at);
    RunPassOn(row.pass, expected.map, row.radius, row.radius,
              {&scalar_allocator.allocator(), SmoothingPath::kScalar});
    const bool skipped = RunPassOn(row.pass, actual.map, row.radius, row.radius,
                                   {&allocator.allocator(), GetParam()});
    EXPECT_EQ(skipped, row.skipped);
    ASSERT_EQ(allocator.requests().size(), row.requests);
    if (row.requests >= 3) {
      EXPECT_EQ(allocator.requests()[2], row.third);
    }
    if (row.requests == 4) {
      EXPECT_EQ(allocator.requests()[3], kLine);
    }
    EXPECT_EQ(actual.bytes, row.skipped ? untouched.bytes : expected.bytes);
    EXPECT_EQ(allocator.outstanding(), 0u);
    EXPECT_EQ(allocator.bad_releases(), 0);
  }
}

// Both passes on a vector path, short kernels in both directions: each pass obtains its own
// three buffers and gives them all back before the next starts, so no more than three are
// ever held at once. A refusal skips the pass it hits; a refused ring leaves the columns to
// the scalar loop.
TEST_P(SmoothingSimdTest, BothPassesHoldThreeBuffersAndSkipOnlyThePassRefused) {
  enum class Expect { kBoth, kRowsOnly, kColumnsOnly };
  struct Row {
    const char* label;
    int fail_at;
    Expect result;
    bool skipped;
    std::size_t requests;
  };
  // 40 x 30, radii 2.5 (n = 3) and 3 (n = 4). Requests in order: rows kernel, tails, line;
  // columns kernel, tails, ring (and the single line when the ring is refused).
  const Row rows[] = {
      {"nothing refused", 0, Expect::kBoth, false, 6},
      {"rows kernel", 1, Expect::kColumnsOnly, true, 4},
      {"rows tails", 2, Expect::kColumnsOnly, true, 5},
      {"rows line", 3, Expect::kColumnsOnly, true, 6},
      {"columns kernel", 4, Expect::kRowsOnly, true, 4},
      {"columns tails", 5, Expect::kRowsOnly, true, 5},
      {"columns ring, single line had", 6, Expect::kBoth, false, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TestMap expected(40, 30, 8, true);
    expected.Fill(Values::kMixed, 31);
    const SmoothingOptions scalar{nullptr, SmoothingPath::kScalar};
    if (row.result != Expect::kColumnsOnly) {
      SmoothRows(expected.map, 2.5, scalar);
    }
    if (row.result != Expect::kRowsOnly) {
      SmoothColumns(expected.map, 3.0, scalar);
    }
    TestMap actual(40, 30, 8, true);
    actual.Fill(Values::kMixed, 31);
    FailingAllocator allocator(row.fail_at);
    EXPECT_EQ(SmoothScalarMap(actual.map, 2.5, 3.0, {&allocator.allocator(), GetParam()}),
              row.skipped);
    EXPECT_EQ(allocator.requests().size(), row.requests);
    EXPECT_EQ(actual.bytes, expected.bytes);
    EXPECT_LE(allocator.peak_outstanding(), 3u);
    if (row.fail_at == 0) {
      // Line, tail table, kernel table of the rows, then the same of the columns.
      EXPECT_EQ(allocator.release_order(), (std::vector<int>{3, 2, 1, 6, 5, 4}));
    }
    EXPECT_EQ(allocator.outstanding(), 0u);
    EXPECT_EQ(allocator.bad_releases(), 0);
  }
}

// A budget that fits the tables only: the wide request and then the single line are refused,
// so the pass is skipped as the scalar one is and the map is left as it was.
TEST_P(SmoothingSimdTest, RefusedWideAndSingleLineSkipThePass) {
  struct Budget {
    std::size_t limit;
    int refused = 0;
    static void* Allocate(void* state, std::size_t bytes) {
      auto* self = static_cast<Budget*>(state);
      if (bytes > self->limit) {
        ++self->refused;
        return nullptr;
      }
      return std::calloc(bytes == 0 ? 1 : bytes, 1);
    }
    static void Release(void* /*state*/, void* block) { std::free(block); }
  };
  for (const Pass pass : {Pass::kRows, Pass::kColumns}) {
    TestMap map(33, 21, 0, true);
    map.Fill(Values::kMixed, 17);
    const TestMap before = map;
    Budget budget{100};  // tables of 21 floats (84 bytes) fit, no line does
    const BufferAllocator allocator{&Budget::Allocate, &Budget::Release, &budget};
    EXPECT_TRUE(RunPassOn(pass, map.map, 20.0, 20.0, {&allocator, GetParam()}));
    EXPECT_EQ(budget.refused, 2);
    EXPECT_EQ(map.bytes, before.bytes);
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
