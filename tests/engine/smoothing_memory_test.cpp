// SPDX-License-Identifier: MIT
// The smoothing filter when its buffers cannot be had, on every path: the pass that lost a
// buffer leaves the map as it was, the other still filters, and every block comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/smoothing_filter.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/map_buffer.h"
#include "tests/support/smoothing_path_name.h"

namespace vadozadi {
namespace {

using test::FailingAllocator;
using test::MapBuffer;

using test::PathName;

enum class Filtered { kBoth, kRowsOnly, kColumnsOnly, kNeither };

struct Outcome {
  Filtered filtered;
  bool skipped;                    // SmoothScalarMap's result
  std::size_t requests;            // requests made, the refused ones included
  std::vector<int> release_order;  // 1-based request numbers, as the blocks came back
};

// A 40 x 30 map, radii 2.5 (n = 3) across and 3 (n = 4) down. The row pass asks for its kernel,
// tail table and line (requests 1 to 3), then the column pass for its kernel and tail table;
// the scalar column pass then asks for a line, the vector ones for a ring of rows and, when
// that is refused, the single line. Each pass gives back line, tails, kernel.
struct RefusalRow {
  const char* label;
  std::vector<int> refused;  // 1-based request numbers
  bool refuse_all;
  Outcome scalar;
  Outcome vector;
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.label; }

const RefusalRow kRefusals[] = {
    {"none",
     {},
     false,
     {Filtered::kBoth, false, 6, {3, 2, 1, 6, 5, 4}},
     {Filtered::kBoth, false, 6, {3, 2, 1, 6, 5, 4}}},
    {"row_kernel",
     {1},
     false,
     {Filtered::kColumnsOnly, true, 4, {4, 3, 2}},
     {Filtered::kColumnsOnly, true, 4, {4, 3, 2}}},
    {"row_tails",
     {2},
     false,
     {Filtered::kColumnsOnly, true, 5, {1, 5, 4, 3}},
     {Filtered::kColumnsOnly, true, 5, {1, 5, 4, 3}}},
    {"row_line",
     {3},
     false,
     {Filtered::kColumnsOnly, true, 6, {1, 2, 6, 5, 4}},
     {Filtered::kColumnsOnly, true, 6, {1, 2, 6, 5, 4}}},
    {"column_kernel",
     {4},
     false,
     {Filtered::kRowsOnly, true, 4, {3, 2, 1}},
     {Filtered::kRowsOnly, true, 4, {3, 2, 1}}},
    {"column_tails",
     {5},
     false,
     {Filtered::kRowsOnly, true, 5, {3, 2, 1, 4}},
     {Filtered::kRowsOnly, true, 5, {3, 2, 1, 4}}},
    // The vector column pass falls back from the ring to the single line and still filters.
    {"column_line_or_ring",
     {6},
     false,
     {Filtered::kRowsOnly, true, 6, {3, 2, 1, 4, 5}},
     {Filtered::kBoth, false, 7, {3, 2, 1, 7, 5, 4}}},
    {"column_ring_and_line",
     {6, 7},
     false,
     {Filtered::kRowsOnly, true, 6, {3, 2, 1, 4, 5}},
     {Filtered::kRowsOnly, true, 7, {3, 2, 1, 4, 5}}},
    {"row_kernel_and_column_line",
     {1, 4},
     false,
     {Filtered::kNeither, true, 4, {2, 3}},
     {Filtered::kColumnsOnly, true, 5, {5, 3, 2}}},
    {"everything", {}, true, {Filtered::kNeither, true, 2, {}}, {Filtered::kNeither, true, 2, {}}},
};

constexpr double kAcross = 2.5;
constexpr double kDown = 3.0;

MapBuffer Input() { return MapBuffer::Random(40, 30, 8, true, test::MapValues::kMixed, 31); }

// The input after the passes that ran, by the scalar path with all the memory it asks for.
MapBuffer Expected(Filtered filtered) {
  MapBuffer map = Input();
  if (filtered == Filtered::kBoth || filtered == Filtered::kRowsOnly) {
    EXPECT_FALSE(SmoothRows(map.map(), kAcross));
  }
  if (filtered == Filtered::kBoth || filtered == Filtered::kColumnsOnly) {
    EXPECT_FALSE(SmoothColumns(map.map(), kDown));
  }
  return map;
}

class SmoothingMemoryTest : public ::testing::TestWithParam<std::tuple<SmoothingPath, RefusalRow>> {
 protected:
  void SetUp() override {
    if (!SmoothingPathSupported(std::get<0>(GetParam()))) {
      GTEST_SKIP() << "this CPU cannot run the " << PathName(std::get<0>(GetParam())) << " path";
    }
  }
};

TEST_P(SmoothingMemoryTest, RefusedBufferLeavesThatDirectionUnfiltered) {
  const auto& [path, row] = GetParam();
  const Outcome& expected = path == SmoothingPath::kScalar ? row.scalar : row.vector;
  FailingAllocator allocator = row.refuse_all
                                   ? FailingAllocator(FailingAllocator::RefuseEverything{})
                                   : FailingAllocator(row.refused);
  MapBuffer map = Input();

  EXPECT_EQ(SmoothScalarMap(map.map(), kAcross, kDown, {&allocator.allocator(), path}),
            expected.skipped);
  // Every byte: a refused pass writes nothing, not even into the padding.
  EXPECT_TRUE(map.bytes() == Expected(expected.filtered).bytes());
  EXPECT_TRUE(map.PaddingIntact());
  EXPECT_EQ(allocator.requests().size(), expected.requests);
  EXPECT_EQ(allocator.release_order(), expected.release_order);
  // One pass's three buffers at most: the row pass gives all of its back before the column
  // pass asks for its own.
  EXPECT_LE(allocator.peak_outstanding(), 3u);
  EXPECT_EQ(allocator.outstanding(), 0u);
  EXPECT_EQ(allocator.bad_releases(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SmoothingMemoryTest,
    ::testing::Combine(::testing::Values(SmoothingPath::kScalar, SmoothingPath::kSse2,
                                         SmoothingPath::kAvx2, SmoothingPath::kAvx512),
                       ::testing::ValuesIn(kRefusals)),
    [](const ::testing::TestParamInfo<SmoothingMemoryTest::ParamType>& param) {
      return std::string(PathName(std::get<0>(param.param))) + "_" + std::get<1>(param.param).label;
    });

}  // namespace
}  // namespace vadozadi
