// SPDX-License-Identifier: MIT
// The smoothing filter when its buffers cannot be had: the other direction still filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/smoothing_filter.h"

namespace vadozadi {
namespace {

// Refuses the requests whose numbers are listed (from 0, in the order the filter asks) and
// keeps track of every block it hands out, so a leak or a foreign release shows.
class RefusingAllocator {
 public:
  explicit RefusingAllocator(std::vector<int> refused, bool refuse_all = false)
      : refused_(std::move(refused)), refuse_all_(refuse_all) {}

  BufferAllocator Interface() { return BufferAllocator{&Allocate, &Release, this}; }
  int requests() const { return requests_; }
  int foreign_releases() const { return foreign_releases_; }
  std::size_t held() const { return live_.size(); }
  std::size_t peak_held() const { return peak_held_; }

 private:
  static void* Allocate(void* state, std::size_t bytes) {
    auto* self = static_cast<RefusingAllocator*>(state);
    const int request = self->requests_++;
    if (self->refuse_all_ ||
        std::find(self->refused_.begin(), self->refused_.end(), request) != self->refused_.end()) {
      return nullptr;
    }
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    // Not zero-filled: nothing may rely on that.
    std::memset(block, 0xFF, bytes);
    self->live_.push_back(block);
    self->peak_held_ = std::max(self->peak_held_, self->live_.size());
    return block;
  }
  static void Release(void* state, void* block) {
    auto* self = static_cast<RefusingAllocator*>(state);
    if (block == nullptr) {
      return;
    }
    const auto it = std::find(self->live_.begin(), self->live_.end(), block);
    if (it == self->live_.end()) {
      ++self->foreign_releases_;
      return;
    }
    self->live_.erase(it);
    std::free(block);
  }

  std::vector<int> refused_;
  bool refuse_all_;
  int requests_ = 0;
  int foreign_releases_ = 0;
  std::vector<void*> live_;
  std::size_t peak_held_ = 0;
};

using Map3 = std::array<float, 9>;

// A single 1 in the middle of a 3 x 3 map, both radii 1 (kernel 1/4, 1/2, 1/4).
constexpr Map3 kImpulse = {0, 0, 0, 0, 1, 0, 0, 0, 0};
constexpr Map3 kBoth = {0.0625f, 0.125f, 0.0625f, 0.125f, 0.25f, 0.125f, 0.0625f, 0.125f, 0.0625f};
constexpr Map3 kRowsOnly = {0, 0, 0, 0.25f, 0.5f, 0.25f, 0, 0, 0};
constexpr Map3 kColumnsOnly = {0, 0.25f, 0, 0, 0.5f, 0, 0, 0.25f, 0};

struct RefusalCase {
  const char* label;
  std::vector<int> refused;  // request numbers; the row pass asks for 0, 1, 2
  bool refuse_all;
  Map3 expected;
  bool skipped;
  int requests;  // requests the two passes make in all
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class SmoothingMemoryTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SmoothingMemoryTest, RefusedBufferLeavesThatDirectionUnfiltered) {
  const RefusalCase& c = GetParam();
  Map3 cells = kImpulse;
  ScalarMap map{};
  map.data = cells.data();
  map.row_bytes = 3 * sizeof(float);
  map.width = 3;
  map.height = 3;
  RefusingAllocator refusing(c.refused, c.refuse_all);
  const BufferAllocator allocator = refusing.Interface();

  const bool skipped = SmoothScalarMap(map, 1.0, 1.0, SmoothingOptions{&allocator});

  EXPECT_EQ(skipped, c.skipped);
  EXPECT_EQ(std::memcmp(cells.data(), c.expected.data(), sizeof(Map3)), 0)
      << cells[0] << " " << cells[1] << " " << cells[2] << " / " << cells[3] << " " << cells[4]
      << " " << cells[5] << " / " << cells[6] << " " << cells[7] << " " << cells[8];
  EXPECT_EQ(refusing.requests(), c.requests);
  EXPECT_EQ(refusing.held(), 0u) << "a pass returned with a buffer still held";
  EXPECT_LE(refusing.peak_held(), 3u) << "a pass's buffers outlived it";
  EXPECT_EQ(refusing.foreign_releases(), 0);
}

// A pass stops asking at its first refusal, so the column pass's requests follow on from
// however many the row pass made.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SmoothingMemoryTest,
    ::testing::Values(RefusalCase{"none", {}, false, kBoth, false, 6},
                      RefusalCase{"row_kernel", {0}, false, kColumnsOnly, true, 4},
                      RefusalCase{"row_tails", {1}, false, kColumnsOnly, true, 5},
                      RefusalCase{"row_line", {2}, false, kColumnsOnly, true, 6},
                      RefusalCase{"column_kernel", {3}, false, kRowsOnly, true, 4},
                      RefusalCase{"column_tails", {4}, false, kRowsOnly, true, 5},
                      RefusalCase{"column_line", {5}, false, kRowsOnly, true, 6},
                      RefusalCase{"row_kernel_and_column_line", {0, 3}, false, kImpulse, true, 4},
                      RefusalCase{"everything", {}, true, kImpulse, true, 2}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return row.param.label; });

// On every path this CPU runs, both passes of short kernels (where the vector loops want a ring
// of rows) hold no more than one pass's three buffers at a time: the row pass gives all of its
// back before the column pass asks for its own.
TEST(SmoothingMemory, NoPassBufferOutlivesItsPassOnAnyPath) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  for (const SmoothingPath path : {SmoothingPath::kScalar, SmoothingPath::kSse2,
                                   SmoothingPath::kAvx2, SmoothingPath::kAvx512}) {
    if (!SmoothingPathSupported(path)) {
      std::printf("path %d skipped: this CPU cannot run it\n", static_cast<int>(path));
      continue;
    }
    for (const double radius : {2.0, 3.0}) {
      SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)) + ", radius " +
                   std::to_string(radius));
      std::vector<float> cells(kWidth * kHeight, 0.5f);
      ScalarMap map{};
      map.data = cells.data();
      map.row_bytes = kWidth * static_cast<int>(sizeof(float));
      map.width = kWidth;
      map.height = kHeight;
      RefusingAllocator counting({});
      const BufferAllocator allocator = counting.Interface();
      EXPECT_FALSE(SmoothScalarMap(map, radius, radius, SmoothingOptions{&allocator, path}));
      EXPECT_EQ(counting.requests(), 6);
      EXPECT_LE(counting.peak_held(), 3u);
      EXPECT_EQ(counting.held(), 0u);
      EXPECT_EQ(counting.foreign_releases(), 0);
    }
  }
}

// The refused pass writes nothing, not even into a padded row's tail or an upside-down map.
TEST(SmoothingMemory, RefusedPassTouchesNothingOnPaddedUpsideDownMap) {
  constexpr int kWidth = 3;
  constexpr int kHeight = 3;
  constexpr int kPitch = 5;  // floats per row in memory, two of them padding
  std::array<float, kPitch * kHeight> block{};
  block.fill(-7.0f);
  // Row 0 at the highest address, so the stride is negative.
  float* row0 = block.data() + kPitch * (kHeight - 1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      row0[-kPitch * y + x] = kImpulse[static_cast<std::size_t>(y * kWidth + x)];
    }
  }
  const auto before = block;
  ScalarMap map{};
  map.data = row0;
  map.row_bytes = -kPitch * static_cast<int>(sizeof(float));
  map.width = kWidth;
  map.height = kHeight;

  for (int refused = 0; refused < 3; ++refused) {
    RefusingAllocator rows_refusing({refused});
    const BufferAllocator rows_allocator = rows_refusing.Interface();
    EXPECT_TRUE(SmoothRows(map, 1.0, SmoothingOptions{&rows_allocator})) << refused;
    RefusingAllocator columns_refusing({refused});
    const BufferAllocator columns_allocator = columns_refusing.Interface();
    EXPECT_TRUE(SmoothColumns(map, 1.0, SmoothingOptions{&columns_allocator})) << refused;
    EXPECT_EQ(std::memcmp(block.data(), before.data(), sizeof(block)), 0) << refused;
    EXPECT_EQ(rows_refusing.held() + columns_refusing.held(), 0u) << refused;
  }

  // With memory the rows filter and the padding keeps its -7s.
  RefusingAllocator plenty({});
  const BufferAllocator allocator = plenty.Interface();
  EXPECT_FALSE(SmoothRows(map, 1.0, SmoothingOptions{&allocator}));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      EXPECT_EQ(row0[-kPitch * y + x], kRowsOnly[static_cast<std::size_t>(y * kWidth + x)])
          << x << "," << y;
    }
    for (int x = kWidth; x < kPitch; ++x) {
      EXPECT_EQ(row0[-kPitch * y + x], -7.0f) << "padding " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace vadozadi
